#pragma once
// With TARVEL_SCREENSHOTS set to a directory, the program saves a picture of each of its
// card-side windows there once the card window is up, and ends. The smoke test and the
// README's screenshots use it.

void StartScreenshotsFromEnvironment();
