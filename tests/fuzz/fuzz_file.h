#pragma once
// One scratch file per fuzz process, rewritten with every input.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvel::fuzz {

inline const std::string& ScratchPath() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/tarvel-fuzz-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd < 0) {
            std::abort();
        }
        ::close(fd);
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

inline void WriteScratch(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size)) {
        std::abort();
    }
    std::fclose(f);
}

}  // namespace tarvel::fuzz
