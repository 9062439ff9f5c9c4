// The WebSocket framing on libwslay, the handshake's key on nettle.
#include "net/websocket.h"

#include <cstring>
#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <sys/types.h>
#include <wslay/wslay.h>

namespace tirelk {

namespace {

// Checks and answers the handshake key, then moves bytes between string buffers and a wslay event
// context. receive lends its two arguments to the callbacks through in_ and got_: wslay pulls
// input with recv_cb and hands over whole messages in msg_cb. send_text, ping and close only queue
// frames, and take_bytes has wslay serialise them into out_ through send_cb. Replies that wslay
// queues during receive wait for take_bytes too. Once failed_ is set or ctx_ is null, nothing more
// is parsed or queued and finished returns true.
constexpr std::string_view ws_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t ws_key_bytes = 16;

}  // namespace

std::string websocket_accept(std::string_view key)
{
    sha1_ctx ctx;
    sha1_init(&ctx);
    // The key is hashed as the base64 text the client sent, not as the 16 bytes it decodes to.
    sha1_update(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    sha1_update(&ctx, ws_guid.size(), reinterpret_cast<const uint8_t*>(ws_guid.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    char out[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
    base64_encode_raw(out, sizeof digest, digest);
    // The 20 digest bytes make 28 characters with no terminating NUL, so the length is passed
    // explicitly.
    return std::string(out, sizeof out);
}

bool websocket_key_valid(std::string_view key)
{
    // 16 bytes encode to 24 characters; refusing other lengths first also bounds what can be
    // decoded into raw.
    if (key.size() != BASE64_ENCODE_RAW_LENGTH(ws_key_bytes))
        return false;
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    uint8_t raw[BASE64_DECODE_LENGTH(BASE64_ENCODE_RAW_LENGTH(ws_key_bytes))];
    size_t n = sizeof raw;
    // The length alone is not enough: 24 characters with one padding sign or none decode to 17 or
    // 18 bytes, which the comparison with n refuses.
    return base64_decode_update(&ctx, &n, raw, key.size(), key.data()) && base64_decode_final(&ctx) &&
           n == ws_key_bytes;
}

long WebSocket::recv_cb(wslay_event_context* ctx, uint8_t* buf, size_t len, int, void* self)
{
    auto* ws = static_cast<WebSocket*>(self);
    // Running dry is reported as "would block", so wslay_event_recv ends without an error and ctx_
    // keeps a half-read frame for the next receive.
    if (!ws->in_ || ws->in_->empty()) {
        wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
        return -1;
    }
    const size_t n = len < ws->in_->size() ? len : ws->in_->size();
    std::memcpy(buf, ws->in_->data(), n);
    ws->in_->erase(0, n);
    return static_cast<long>(n);
}

long WebSocket::send_cb(wslay_event_context*, const uint8_t* data, size_t len, int, void* self)
{
    // out_ takes the full length each time, so wslay never sees a short write.
    static_cast<WebSocket*>(self)->out_.append(reinterpret_cast<const char*>(data), len);
    return static_cast<long>(len);
}

void WebSocket::msg_cb(wslay_event_context*, const void* arg, void* self)
{
    auto* ws = static_cast<WebSocket*>(self);
    const auto* m = static_cast<const wslay_event_on_msg_recv_arg*>(arg);
    // Text, and the pongs to our pings: the page sends nothing else. Close
    // and ping are answered by wslay itself.
    if (m->opcode == WSLAY_TEXT_FRAME && ws->got_)
        ws->got_->emplace_back(reinterpret_cast<const char*>(m->msg), m->msg_length);
    if (m->opcode == WSLAY_PONG)
        ws->pong_ = true;
}

WebSocket::WebSocket()
{
    wslay_event_callbacks cb{};
    cb.recv_callback = [](wslay_event_context_ptr c, uint8_t* b, size_t l, int f, void* u) -> ssize_t {
        return recv_cb(c, b, l, f, u);
    };
    cb.send_callback = [](wslay_event_context_ptr c, const uint8_t* d, size_t l, int f, void* u) -> ssize_t {
        return send_cb(c, d, l, f, u);
    };
    cb.on_msg_recv_callback = [](wslay_event_context_ptr c, const wslay_event_on_msg_recv_arg* a, void* u) {
        msg_cb(c, a, u);
    };
    // wslay keeps this as the callbacks' user pointer, so the object must stay at its address
    // while ctx_ lives.
    if (wslay_event_context_server_init(&ctx_, &cb, this) != 0) {
        ctx_ = nullptr;
        failed_ = true;
        return;
    }
    wslay_event_config_set_max_recv_msg_length(ctx_, ws_message_max);
}

WebSocket::~WebSocket()
{
    if (ctx_)
        wslay_event_context_free(ctx_);
}

void WebSocket::receive(std::string& in, std::vector<std::string>& messages)
{
    if (!ctx_ || failed_) {
        in.clear();
        return;
    }
    in_ = &in;
    got_ = &messages;
    // A protocol error (an unmasked frame, a message over the cap) makes
    // wslay queue the close frame; a failure of its own ends it at once.
    if (wslay_event_recv(ctx_) != 0)
        failed_ = true;
    // Both point at the caller's objects, which may be gone after this call.
    in_ = nullptr;
    got_ = nullptr;
    in.clear();  // what wslay did not take is of a connection that is over
}

void WebSocket::send_text(std::string_view text)
{
    if (!ctx_ || failed_)
        return;
    wslay_event_msg msg{WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    wslay_event_queue_msg(ctx_, &msg);
}

void WebSocket::close(uint16_t code)
{
    if (ctx_ && !failed_)
        wslay_event_queue_close(ctx_, code, nullptr, 0);
}

void WebSocket::ping()
{
    if (!ctx_ || failed_)
        return;
    wslay_event_msg msg{WSLAY_PING, nullptr, 0};
    wslay_event_queue_msg(ctx_, &msg);
}

bool WebSocket::take_pong()
{
    // Reading clears the flag, so several pongs between two calls count as one.
    const bool got = pong_;
    pong_ = false;
    return got;
}

std::string WebSocket::take_bytes()
{
    if (ctx_ && !failed_ && wslay_event_want_write(ctx_) && wslay_event_send(ctx_) != 0)
        failed_ = true;
    // Bytes serialised before a failure are still handed out, and the swap leaves out_ empty so
    // none go out twice.
    std::string out;
    out.swap(out_);
    return out;
}

bool WebSocket::finished() const
{
    if (!ctx_ || failed_)
        return true;
    // Our close frame sent: nothing more goes out, whatever the peer does.
    return wslay_event_get_close_sent(ctx_) && !wslay_event_want_write(ctx_);
}

}  // namespace tirelk
