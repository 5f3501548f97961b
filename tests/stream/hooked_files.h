#pragma once
// Card files whose every read first calls a hook with the read's number (0, 1, ...), so that
// a test can raise a stop request, or slow the reads down, at a chosen read.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "card/card_files.h"

namespace tarvel::stream {

class HookedFiles final : public card::CardFiles {
  public:
    using Hook = std::function<void(int64_t read)>;
    HookedFiles(std::unique_ptr<card::CardFiles> inner, Hook hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    std::optional<uint64_t> FileLength(const std::string& name) override {
        return inner_->FileLength(name);
    }
    std::unique_ptr<card::CardFileReader> OpenFile(const std::string& name) override {
        auto file = inner_->OpenFile(name);
        return file ? std::make_unique<Reader>(*this, std::move(file)) : nullptr;
    }
    std::string PathOf(const std::string& name) const override { return inner_->PathOf(name); }
    int64_t Reads() const { return reads_.load(); }

  private:
    class Reader final : public card::CardFileReader {
      public:
        Reader(HookedFiles& owner, std::unique_ptr<card::CardFileReader> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        uint64_t Size() const override { return inner_->Size(); }
        int Read(uint64_t offset, void* buffer, size_t length) override {
            const int64_t n = owner_.reads_++;
            if (owner_.hook_) {
                owner_.hook_(n);
            }
            return inner_->Read(offset, buffer, length);
        }

      private:
        HookedFiles& owner_;
        std::unique_ptr<card::CardFileReader> inner_;
    };
    std::unique_ptr<card::CardFiles> inner_;
    Hook hook_;
    std::atomic<int64_t> reads_{0};
};

}  // namespace tarvel::stream
