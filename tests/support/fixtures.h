#pragma once
// Test fixtures made with the real tools at test time: temporary directories, FAT volumes
// from mkfs.fat (sparse files, bare or behind an MBR written by sfdisk), files put there
// with mtools, and runs of external commands such as tarvel-cli.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH) without a shell; stdin is /dev/null unless `input`
// is given.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = {});
// Whether `program` is an executable in one of PATH's folders.
bool OnPath(const std::string& program);

struct VolumeSpec {
    uint64_t bytes = 64ull << 20;  // size of the FAT volume itself
    int fatBits = 32;              // 12, 16 or 32
    int clusterSectors = 0;        // 0: mkfs.fat's choice
    uint32_t partitionStart = 0;   // 0: bare volume; else an MBR with one partition there
};

// Makes the image file `path` (sparse) holding a freshly formatted volume.
void MakeVolume(const std::string& path, const VolumeSpec& params);

// The mtools image argument for a volume made by MakeVolume ("img@@offset").
std::string MtoolsImage(const std::string& path, uint32_t partitionStart = 0);

// Puts a file of `size` zero bytes (or `content` when given) into the root directory under
// the upper-case 8.3 `name`, with mcopy.
void PutFile(const std::string& image, uint32_t partitionStart, const std::string& name,
             uint64_t size, const std::string& content = {});

// Marks a volume out the simple way, with mcopy: the two 1 KiB info files and area files
// of the given sizes, in this order (on a fresh volume mtools gives them consecutive
// clusters).
void PutCardFiles(const std::string& image, uint32_t partitionStart,
                  const std::vector<uint64_t>& areaFileSizes);

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t size);
void WriteBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::string FileDigest(const std::string& path);  // cheap whole-file fingerprint

// The names of the entries of `dir`, sorted.
std::vector<std::string> FilesIn(const std::string& dir);
// The movies (*.mp4) among them, without the tracks and other files beside them.
std::vector<std::string> MoviesIn(const std::string& dir);

#ifdef TARVEL_CLI
// Runs the tarvel-cli under test with `args`.
inline RunResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), TARVEL_CLI);
    return Run(args, input);
}
#endif

}  // namespace tarvel::test
