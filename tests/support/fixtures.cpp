#include "support/fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace tarvel::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

std::string Slurp(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& input) {
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        result.err = "cannot run " + argv[0];
        return result;
    }
    std::thread writer([&] {
        if (!input.empty()) {
            ssize_t ignored = ::write(in[1], input.data(), input.size());
            (void)ignored;
        }
        ::close(in[1]);
    });
    std::string errText;
    std::thread errReader([&] { errText = Slurp(err[0]); });
    result.out = Slurp(out[0]);
    errReader.join();
    writer.join();
    result.err = errText;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

static void MustRun(const std::vector<std::string>& argv, const std::string& input = {}) {
    RunResult r = Run(argv, input);
    if (r.exitCode != 0) {
        std::string line;
        for (const auto& a : argv) {
            line += a + " ";
        }
        throw std::runtime_error(line + "failed: " + r.err + r.out);
    }
}

void MakeVolume(const std::string& path, const VolumeSpec& params) {
    std::error_code ec;
    fs::remove(path, ec);
    uint64_t total = params.bytes + static_cast<uint64_t>(params.partitionStart) * 512;
    MustRun({"truncate", "-s", std::to_string(total), path});
    if (params.partitionStart != 0) {
        std::string type = params.fatBits == 32 ? "c" : (params.fatBits == 16 ? "e" : "1");
        MustRun({"sfdisk", "--quiet", path},
                "label: dos\nstart=" + std::to_string(params.partitionStart) +
                    ", size=" + std::to_string(params.bytes / 512) + ", type=" + type + "\n");
    }
    std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(params.fatBits)};
    if (params.clusterSectors != 0) {
        argv.insert(argv.end(), {"-s", std::to_string(params.clusterSectors)});
    }
    if (params.partitionStart != 0) {
        argv.insert(argv.end(), {"--offset", std::to_string(params.partitionStart)});
    }
    argv.insert(argv.end(), {"-i", "1234ABCD", path, std::to_string(params.bytes / 1024)});
    MustRun(argv);
}

std::string MtoolsImage(const std::string& path, uint32_t partitionStart) {
    if (partitionStart == 0) {
        return path;
    }
    return path + "@@" + std::to_string(static_cast<uint64_t>(partitionStart) * 512);
}

void PutFile(const std::string& image, uint32_t partitionStart, const std::string& name,
             uint64_t size, const std::string& content) {
    std::string local = image + ".put";
    {
        std::ofstream f(local, std::ios::binary | std::ios::trunc);
        f << content;
    }
    if (content.empty()) {
        fs::resize_file(local, size);
    }
    MustRun({"mcopy", "-o", "-i", MtoolsImage(image, partitionStart), local, "::" + name});
    fs::remove(local);
}

void PutCardFiles(const std::string& image, uint32_t partitionStart,
                  const std::vector<uint64_t>& areaFileSizes) {
    PutFile(image, partitionStart, "HC00INFO.HCF", 1024);
    PutFile(image, partitionStart, "HC01INFO.HCF", 1024);
    for (size_t i = 0; i < areaFileSizes.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "HCPT%04u.HCF", static_cast<unsigned>(i));
        PutFile(image, partitionStart, name, areaFileSizes[i]);
    }
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t size) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> bytes(size);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(f.gcount()));
    return bytes;
}

void WriteBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string FileDigest(const std::string& path) {
    RunResult r = Run({"sha1sum", path});
    return r.out.substr(0, 40);
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MoviesIn(const std::string& dir) {
    std::vector<std::string> movies;
    for (std::string& name : FilesIn(dir)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0) {
            movies.push_back(std::move(name));
        }
    }
    return movies;
}

}  // namespace tarvel::test
