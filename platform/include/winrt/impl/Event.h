#pragma once
// Events of runtime objects: handlers are added for a token and removed by it, or held by an
// event_revoker that removes its handler when it goes away. Raising an event calls a snapshot
// of the handlers in the order they were added, so a handler may remove itself or others.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace winrt {

struct event_token {
    std::int64_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(event_token, event_token) noexcept = default;
};

struct auto_revoke_t {};
inline constexpr auto_revoke_t auto_revoke{};

// Removes one handler when destroyed or revoked; does nothing once the event's owner is gone.
class [[nodiscard]] event_revoker {
public:
    event_revoker() noexcept = default;
    explicit event_revoker(std::function<void()> revoke) : revoke_(std::move(revoke)) {}
    event_revoker(event_revoker&& other) noexcept : revoke_(std::exchange(other.revoke_, {})) {}
    event_revoker& operator=(event_revoker&& other) noexcept {
        if (this != &other) {
            revoke();
            revoke_ = std::exchange(other.revoke_, {});
        }
        return *this;
    }
    event_revoker(const event_revoker&) = delete;
    event_revoker& operator=(const event_revoker&) = delete;
    ~event_revoker() { revoke(); }

    void revoke() noexcept {
        if (auto revoke = std::exchange(revoke_, {})) revoke();
    }
    explicit operator bool() const noexcept { return static_cast<bool>(revoke_); }

private:
    std::function<void()> revoke_;
};

template <class Delegate>
class event {
public:
    event() = default;
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    event_token add(Delegate handler) {
        std::lock_guard lock(mutex_);
        event_token token{++lastToken_};
        handlers_.emplace_back(token, std::make_shared<Delegate>(std::move(handler)));
        return token;
    }

    void remove(event_token token) {
        std::lock_guard lock(mutex_);
        std::erase_if(handlers_, [token](const auto& entry) { return entry.first == token; });
    }

    // A revoker that removes the handler while `owner`, which holds this event, still lives.
    event_revoker add_revocable(std::weak_ptr<const void> owner, Delegate handler) {
        auto token = add(std::move(handler));
        return event_revoker([owner = std::move(owner), this, token] {
            if (auto alive = owner.lock()) remove(token);
        });
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return handlers_.empty();
    }

    template <class... Args>
    void operator()(Args&&... args) const {
        std::vector<std::shared_ptr<Delegate>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot.reserve(handlers_.size());
            for (const auto& entry : handlers_) snapshot.push_back(entry.second);
        }
        for (const auto& handler : snapshot) (*handler)(args...);
    }

private:
    mutable std::mutex mutex_;
    std::int64_t lastToken_ = 0;
    std::vector<std::pair<event_token, std::shared_ptr<Delegate>>> handlers_;
};

}  // namespace winrt
