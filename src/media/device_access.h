#pragma once
// Whether this process may work on removable cards below their file system.

namespace tarvel::media {

// True when the process runs as root or can open a removable block device itself, or when
// no removable device is there to judge by.
bool IsUserAdmin();

}  // namespace tarvel::media
