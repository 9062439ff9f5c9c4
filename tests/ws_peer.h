// A WebSocket client for the panel's tests: the opening handshake with the
// Host and Origin a test chooses, masked text frames out, the server's
// frames in.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tcp_peer.h"

namespace tirelk::test {

class WsPeer {
public:
    // Connects and asks for the upgrade; status is the response's status
    // line ("HTTP/1.1 101 Switching Protocols").
    WsPeer(int port, const std::string& origin, const std::string& host = "")
        : peer_(port)
    {
        const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
        std::string req = "GET /ws HTTP/1.1\r\nHost: " + h +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!origin.empty())
            req += "Origin: " + origin + "\r\n";
        peer_.send_all(req + "\r\n");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (buf_.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end && read_some())
            ;
        const size_t head = buf_.find("\r\n\r\n");
        if (head == std::string::npos)
            return;
        response = buf_.substr(0, head + 4);
        status = response.substr(0, response.find("\r\n"));
        buf_.erase(0, head + 4);
    }

    void send_text(const std::string& text) { peer_.send_all(frame(text)); }
    // Several messages in one write: the server reads them in one segment.
    void send_texts(const std::vector<std::string>& texts)
    {
        std::string all;
        for (const std::string& t : texts)
            all += frame(t);
        peer_.send_all(all);
    }

    // A masked frame, text unless told.
    static std::string frame(const std::string& text, uint8_t opcode = 1)
    {
        std::string f;
        f += static_cast<char>(0x80 | opcode);
        const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
        if (text.size() < 126) {
            f += static_cast<char>(0x80 | text.size());
        } else {
            f += static_cast<char>(0x80 | 126);
            f += static_cast<char>(text.size() >> 8);
            f += static_cast<char>(text.size() & 0xff);
        }
        for (const uint8_t m : mask)
            f += static_cast<char>(m);
        for (size_t i = 0; i < text.size(); ++i)
            f += static_cast<char>(text[i] ^ mask[i % 4]);
        return f;
    }

    struct Frame {
        int opcode = -1;  // 1 text, 8 close; -1: none within the time
        std::string payload;
    };
    // The next frame from the server.
    Frame next(std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Frame f;
            if (take(f))
                return f;
            if (std::chrono::steady_clock::now() >= end || !read_some())
                return {};
        }
    }
    // The next text message that holds `what`, skipping others.
    std::string next_with(const std::string& what, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const Frame f = next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (f.opcode != 1)
                return {};
            if (f.payload.find(what) != std::string::npos)
                return f.payload;
        }
        return {};
    }

    std::string status;
    std::string response;
    bool closed() const { return peer_.closed; }
    bool answer_pings = true;
    int pings = 0;  // pings the server sent

private:
    bool read_some()
    {
        const std::string got = peer_.receive_some();
        if (got.empty())
            return !peer_.closed;
        buf_ += got;
        return true;
    }
    bool take(Frame& f)
    {
        if (buf_.size() < 2)
            return false;
        size_t len = static_cast<uint8_t>(buf_[1]) & 0x7f, at = 2;
        if (len == 126) {
            if (buf_.size() < 4)
                return false;
            len = (static_cast<size_t>(static_cast<uint8_t>(buf_[2])) << 8) | static_cast<uint8_t>(buf_[3]);
            at = 4;
        } else if (len == 127) {
            if (buf_.size() < 10)
                return false;
            len = 0;
            for (int i = 2; i < 10; ++i)
                len = (len << 8) | static_cast<uint8_t>(buf_[i]);
            at = 10;
        }
        if (buf_.size() < at + len)
            return false;
        f.opcode = static_cast<uint8_t>(buf_[0]) & 0x0f;
        f.payload = buf_.substr(at, len);
        buf_.erase(0, at + len);
        if (f.opcode == 9) {
            // A ping: answered as a browser answers it, unless the test
            // plays a tab that is gone.
            ++pings;
            if (!answer_pings)
                return true;
            peer_.send_all(frame(f.payload, 10));
            return take(f);
        }
        return true;
    }

    Peer peer_;
    std::string buf_;
};

}  // namespace tirelk::test
