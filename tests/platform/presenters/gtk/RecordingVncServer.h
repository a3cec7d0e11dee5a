/*
 * Binds a Unix socket in a fresh temporary folder and speaks the server side of RFB to one viewer
 * on a background thread. The constructor starts that thread, which accepts a single connection,
 * goes through the handshake and then loops over client messages until the connection ends, an
 * unknown message arrives or the object is destroyed. Key events go into a list under a mutex, so
 * a test can copy or clear it while the viewer types. Two atomics carry the stop request in and
 * the screen-sent signal out.
 */
#pragma once
// A VNC server of the test's own on a local socket: a small grey screen, and every key event
// the viewer sends, in order, for the test to read (what a guest would have been typed).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gtk_test {

class RecordingVncServer {
public:
    struct Key {
        bool down;
        std::uint32_t keysym;
        friend bool operator==(const Key&, const Key&) = default;
    };

    RecordingVncServer() {
        char pattern[] = "/tmp/kivotos-vnc.XXXXXX";
        // On failure folder_ stays empty and no thread starts, so Serving() stays false and the
        // destructor finds nothing to undo.
        if (!::mkdtemp(pattern)) return;
        folder_ = pattern;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = Socket();
        // The copy includes the terminating null: 27 characters plus one, within the 108 bytes
        // sun_path has on Linux.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0)
            return;
        // Started last, when the socket already listens, so a viewer may connect as soon as the
        // constructor returns, even before the thread reaches accept.
        thread_ = std::thread([this] { Serve(); });
    }
    ~RecordingVncServer() {
        // The flag has to come before the join, because the thread's waits end only by seeing it,
        // within about 50 ms. The listener is closed after the join since Serve still polls it.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    RecordingVncServer(const RecordingVncServer&) = delete;
    RecordingVncServer& operator=(const RecordingVncServer&) = delete;

    std::string Socket() const { return (folder_ / "vnc").string(); }
    // A viewer is connected and has been sent the screen once.
    bool Serving() const { return serving_; }
    std::vector<Key> Keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    void ClearKeys() {
        std::lock_guard lock(mutex_);
        keys_.clear();
    }

    // The guest's screen, in its own pixels.
    static constexpr std::uint16_t Width = 64, Height = 48;

private:
    // Reads exactly `size` bytes, giving up when the test ends or the viewer goes.
    bool Read(int fd, void* data, std::size_t size) {
        auto* bytes = static_cast<unsigned char*>(data);
        while (size > 0) {
            pollfd ready{fd, POLLIN, 0};
            if (stop_) return false;
            // A timeout or an interrupted poll goes round again, which is what gets stop_ looked
            // at while the viewer is silent.
            if (::poll(&ready, 1, 50) <= 0) continue;
            ssize_t got = ::read(fd, bytes, size);
            if (got <= 0) return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static bool Write(int fd, const void* data, std::size_t size) {
        return ::write(fd, data, size) == static_cast<ssize_t>(size);
    }
    // RFB numbers are big-endian: 0x0140 goes out as 0x01, 0x40. Bits above the low sixteen are
    // dropped.
    static void Put16(std::vector<unsigned char>& out, std::uint32_t value) {
        out.push_back(static_cast<unsigned char>(value >> 8));
        out.push_back(static_cast<unsigned char>(value));
    }
    static void Put32(std::vector<unsigned char>& out, std::uint32_t value) {
        Put16(out, value >> 16);
        Put16(out, value & 0xFFFF);
    }

    void Serve() {
        int fd = -1;
        // One viewer is served per object; after it leaves, the thread ends and later connections
        // are not accepted.
        while (!stop_ && fd < 0) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;
        Talk(fd);
        ::close(fd);
    }

    void Talk(int fd) {
        // RFB 3.8 without authentication.
        char version[12];
        if (!Write(fd, "RFB 003.008\n", 12) || !Read(fd, version, 12)) return;
        // One security type is on offer, and it is type 1, None.
        const unsigned char types[] = {1, 1};
        unsigned char chosen = 0, shared = 0;
        if (!Write(fd, types, 2) || !Read(fd, &chosen, 1)) return;
        // A zero SecurityResult means success; the viewer answers it with its shared flag, which
        // is read and not used.
        const unsigned char ok[] = {0, 0, 0, 0};
        if (!Write(fd, ok, 4) || !Read(fd, &shared, 1)) return;
        std::vector<unsigned char> init;
        Put16(init, Width);
        Put16(init, Height);
        // 32 bits a pixel, depth 24, little-endian true colour 8:8:8 at 16, 8, 0.
        const unsigned char format[] = {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
        init.insert(init.end(), std::begin(format), std::end(format));
        Put32(init, 5);
        init.insert(init.end(), {'g', 'u', 'e', 's', 't'});
        if (!Write(fd, init.data(), init.size())) return;
        bool sent = false;
        for (;;) {
            unsigned char type = 0;
            if (!Read(fd, &type, 1)) return;
            // Large enough for the longest fixed body below, the 19 bytes that follow a pixel
            // format's type byte.
            unsigned char body[20];
            switch (type) {
            case 0:  // pixel format
                if (!Read(fd, body, 19)) return;
                break;
            case 2: {  // encodings
                if (!Read(fd, body, 3)) return;
                // After one padding byte comes a 16-bit count of four-byte encodings: 0x00, 0x07
                // means 28 more bytes. They are read only to stay in step with the stream.
                std::vector<unsigned char> list(static_cast<std::size_t>((body[1] << 8 | body[2]) * 4));
                if (!list.empty() && !Read(fd, list.data(), list.size())) return;
                break;
            }
            case 3:  // update request: the screen once, raw
                if (!Read(fd, body, 9)) return;
                // exchange gives back the old value, so the first request gets the picture and
                // later ones are read without an answer.
                if (!std::exchange(sent, true)) {
                    std::vector<unsigned char> update{0, 0};
                    Put16(update, 1);
                    Put16(update, 0);
                    Put16(update, 0);
                    Put16(update, Width);
                    Put16(update, Height);
                    Put32(update, 0);
                    // The header so far is 16 bytes, one rectangle at 0,0 in raw encoding; 64 * 48
                    // * 4 = 12288 pixel bytes follow it.
                    update.resize(update.size() + std::size_t{Width} * Height * 4, 0x80);
                    if (!Write(fd, update.data(), update.size())) return;
                    // Set after the write succeeds and never cleared, so it stays true once the
                    // viewer has gone.
                    serving_ = true;
                }
                break;
            case 4: {  // key
                if (!Read(fd, body, 7)) return;
                // body[0] is the down flag and body[1] and body[2] are padding. Bytes 00 00 FF 09
                // give 0xFF09, the keysym of Tab.
                std::uint32_t keysym = std::uint32_t{body[3]} << 24 | std::uint32_t{body[4]} << 16 |
                                       std::uint32_t{body[5]} << 8 | body[6];
                std::lock_guard lock(mutex_);
                keys_.push_back({body[0] != 0, keysym});
                break;
            }
            case 5:  // pointer
                if (!Read(fd, body, 5)) return;
                break;
            case 6: {  // cut text
                if (!Read(fd, body, 7)) return;
                std::vector<unsigned char> text(std::uint32_t{body[3]} << 24 | std::uint32_t{body[4]} << 16 |
                                                std::uint32_t{body[5]} << 8 | body[6]);
                if (!text.empty() && !Read(fd, text.data(), text.size())) return;
                break;
            }
            // The length of an unknown message is unknown too, so the stream could not be followed
            // past it; returning makes Serve close the connection.
            default: return;  // nothing else was offered to it
            }
        }
    }

    std::filesystem::path folder_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, serving_{false};
    // Mutable so that Keys(), which is const, can lock it.
    mutable std::mutex mutex_;
    std::vector<Key> keys_;
};

}  // namespace gtk_test
