#pragma once
// A list of handlers that may be raised from any thread. Handlers run outside the lock on a
// snapshot, in the order they were added, so that one can add or remove handlers while the
// event is being raised; a handler that throws is skipped and never reaches the raiser.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using EventToken = std::uint64_t;

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    EventToken Add(Handler handler) {
        auto shared = std::make_shared<const Handler>(std::move(handler));
        std::lock_guard guard(lock_);
        EventToken token = nextToken_++;
        handlers_.emplace_back(token, std::move(shared));
        return token;
    }

    // False when the token is unknown (never added or already removed).
    bool Remove(EventToken token) {
        std::lock_guard guard(lock_);
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->first == token) {
                handlers_.erase(it);
                return true;
            }
        }
        return false;
    }

    void Raise(Args... args) const noexcept {
        std::vector<std::shared_ptr<const Handler>> snapshot;
        try {
            std::lock_guard guard(lock_);
            snapshot.reserve(handlers_.size());
            for (const auto& entry : handlers_) snapshot.push_back(entry.second);
        } catch (...) {
            return;  // no memory for the snapshot: nobody can be called
        }
        for (const auto& handler : snapshot) {
            try {
                if (*handler) (*handler)(args...);
            } catch (...) {
                // Running a handler: its failure is contained, and the remaining handlers still run.
            }
        }
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<EventToken, std::shared_ptr<const Handler>>> handlers_;
    EventToken nextToken_ = 1;
};
