// WebSocket connections after the opening handshake: RFC 6455 framing by
// libwslay, which does no I/O of its own. Bytes go in from the socket's
// buffer, whole text messages come out, and the frames to send are
// collected for the server to write. Messages are capped; a peer that breaks
// the protocol gets a close frame and the connection ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct wslay_event_context;

namespace tirelk {

constexpr size_t ws_message_max = 4096;  // bytes of a message from the page

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64 of the SHA-1 of the
// key and RFC 6455's GUID.
std::string websocket_accept(std::string_view key);

// Whether a Sec-WebSocket-Key is what RFC 6455 asks: 16 bytes in base64.
bool websocket_key_valid(std::string_view key);

class WebSocket {
public:
    WebSocket();
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Takes the bytes of in (all of them); text messages that became whole
    // are appended to messages.
    void receive(std::string& in, std::vector<std::string>& messages);
    void send_text(std::string_view text);
    // A close frame with the status code (1008: policy violation).
    void close(uint16_t code);
    // A ping; take_pong says whether a pong came since it was last asked
    // (a browser answers every ping by itself, a tab that is gone does not).
    void ping();
    bool take_pong();
    // The frames queued so far, as bytes for the socket.
    std::string take_bytes();
    // The connection is over: the close handshake is done, or the peer broke
    // the protocol.
    bool finished() const;

private:
    static long recv_cb(wslay_event_context*, uint8_t* buf, size_t len, int flags, void* self);
    static long send_cb(wslay_event_context*, const uint8_t* data, size_t len, int flags, void* self);
    static void msg_cb(wslay_event_context*, const void* arg, void* self);

    wslay_event_context* ctx_ = nullptr;
    std::string* in_ = nullptr;            // during receive
    std::vector<std::string>* got_ = nullptr;
    std::string out_;
    bool failed_ = false;
    bool pong_ = false;
};

}  // namespace tirelk
