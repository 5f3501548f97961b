#pragma once
// The one way a result crosses a layer edge: how the work ended, the text a front end shows
// for it, and a number where the failure has one (an errno value, a conversion error code).
// A value that comes with the result travels beside it in Result<T>.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarvel::base {

enum class Status {
    Done,     // the work did what was asked
    Failed,   // it could not: `message` says why, `code` may say more
    Stopped,  // a stop was requested before it was done; what was done is kept
};

struct Outcome {
    Status status = Status::Done;
    std::string message;
    int32_t code = 0;
    // Why, in words for a log or the command line, where `message` is the fixed text a window
    // shows ("An error occured during the card marking process!..."); often empty.
    std::string detail;

    bool Ok() const { return status == Status::Done; }
    bool IsFailed() const { return status == Status::Failed; }
    bool IsStopped() const { return status == Status::Stopped; }

    static Outcome Success(std::string message = {}) {
        return {Status::Done, std::move(message), 0, {}};
    }
    static Outcome Failure(std::string message, int32_t code = 0, std::string detail = {}) {
        return {Status::Failed, std::move(message), code, std::move(detail)};
    }
    static Outcome Stop(std::string message = {}) {
        return {Status::Stopped, std::move(message), 0, {}};
    }
};

// A value with the outcome of making it; `value` is set when the outcome is Done, and may be
// set (partial) when it was stopped.
template <class T>
struct Result {
    Outcome outcome;
    std::optional<T> value;

    bool Ok() const { return outcome.Ok(); }
    static Result Of(T v, Outcome o = {}) { return {std::move(o), std::move(v)}; }
    static Result Failure(std::string message, int32_t code = 0) {
        return {Outcome::Failure(std::move(message), code), std::nullopt};
    }
};

}  // namespace tarvel::base
