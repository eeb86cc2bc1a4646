#include "web/glib_support.h"
#include "web/http_transfer.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "web/data_url.h"

namespace quorin::web {

namespace {

// Fetch: the 21st redirect of a request is a network error.
constexpr int kMaxRedirects = 20;
// A body of unknown length starts in a buffer this large, then doubles.
constexpr size_t kInitialBodyCapacity = 64 * 1024;
// One byte more than a body may have: reading this many means too many.
constexpr size_t kBodyBound = kMaxResponseBodyBytes + 1;

std::string bodyTooLarge() {
  return "the response body is larger than the limit of " + std::to_string(kMaxResponseBodyBytes) + " bytes (" +
         std::to_string(kMaxResponseBodyBytes >> 20) + " MiB)";
}

// libsoup's flags for HTTP URLs, as the enum type GLib's parser takes.
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Header fields the engine and libsoup own; the script's are dropped.
constexpr std::array<std::string_view, 8> kOwnedHeaders = {
    "host", "content-length", "connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade"};
// Fetch's request-body-header names, dropped when a redirect drops the body.
constexpr std::array<std::string_view, 4> kBodyHeaders = {"content-encoding", "content-language", "content-location",
                                                          "content-type"};

// A body buffer this large asks for transparent huge pages: filling 100 MiB
// of fresh 4 KiB pages costs more in page faults than the copy from the
// socket does (the body is written once, never read back before delivery).
constexpr size_t kHugePageThreshold = size_t{4} << 20;
constexpr uintptr_t kHugePageSize = uintptr_t{2} << 20;

// Advises the whole 2 MiB pages inside [data, data + size). The buffer is
// malloc's (a mapping of its own at this size); the advice is only a hint.
void adviseHugePages(uint8_t* data, size_t size) {
  if (size < kHugePageThreshold) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePageSize - 1) & ~(kHugePageSize - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePageSize - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equalsIgnoringCase(name, n); });
}

bool isTokenChar(char c) {
  return g_ascii_isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isValidHeader(const std::string& name, const std::string& value) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar) &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

std::string withoutFragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int portOf(GUri* uri) {
  int port = g_uri_get_port(uri);
  if (port != -1) return port;
  return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
}

bool sameOrigin(GUri* a, GUri* b) {
  return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 && portOf(a) == portOf(b);
}

}  // namespace

HttpTransfer::HttpTransfer(SoupSession* session, const TlsTrust& trust, RequestOptions outgoing, Sink sink)
    : session_(SOUP_SESSION(g_object_ref(session))),
      trust_(trust),
      outgoing_(std::move(outgoing)),
      sink_(std::move(sink)),
      url_(outgoing_.url),
      cancellable_(g_cancellable_new()),
      wanted_(!outgoing_.bodyOnDemand) {}

HttpTransfer::~HttpTransfer() {
  destroySource(timeout_);
  g_clear_object(&stream_);
  releaseMessage();
  g_object_unref(cancellable_);
  g_object_unref(session_);
  g_free(buffer_);
}

void HttpTransfer::start() {
  std::string scheme = schemeOf(outgoing_.url);
  if (scheme == "data") return startDataUrl();
  if (scheme != "http" && scheme != "https") {
    return fail(RequestErrorKind::Unsupported, "the URL scheme \"" + scheme + "\" is not supported");
  }
  if (scheme == "https" && trust_.failure()) return fail(RequestErrorKind::Network, *trust_.failure());
  for (const auto& [name, value] : outgoing_.headers) {
    if (!isValidHeader(name, value)) return fail(RequestErrorKind::Network, "invalid header field \"" + name + "\"");
  }
  if (outgoing_.timeoutMs > 0) {
    timeout_ = g_timeout_source_new(outgoing_.timeoutMs);
    g_source_set_callback(
        timeout_,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<HttpTransfer*>(data);
          self->timedOut_ = true;
          if (self->paused_) {
            self->closePaused();
            self->fail(RequestErrorKind::Timeout, "timed out");
          } else {
            g_cancellable_cancel(self->cancellable_);
          }
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timeout_, g_main_context_get_thread_default());
  }
  sendHop();
}

void HttpTransfer::startDataUrl() {
  std::optional<DataUrl> data = processDataUrl(outgoing_.url);
  if (!data) return fail(RequestErrorKind::Network, "invalid data: URL");
  sink_.body(ResponseHead{200, "OK", withoutFragment(outgoing_.url), false, {{"Content-Type", data->mimeType}}},
             std::move(data->body));
  finish();
}

void HttpTransfer::cancel() {
  if (finished_) return;
  cancelled_ = true;
  if (paused_) {
    closePaused();
    return finish();
  }
  // The pending libsoup call ends with G_IO_ERROR_CANCELLED and finishes.
  g_cancellable_cancel(cancellable_);
}

void HttpTransfer::readBody() {
  wanted_ = true;
  if (!paused_ || finished_) return;
  paused_ = false;
  readMore();
}

// A body paused unread has no libsoup call pending, and closing its stream
// with the cancellable already cancelled leaves libsoup's message unfinished
// (its connection open, the server's writes waiting). The close is started
// first, so that libsoup is reading the rest of the body when the cancel
// comes: the message then fails, and libsoup closes its connection.
void HttpTransfer::closePaused() {
  paused_ = false;
  g_input_stream_close_async(
      std::exchange(stream_, nullptr), G_PRIORITY_DEFAULT, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
        g_object_unref(source);
      },
      nullptr);
  g_cancellable_cancel(cancellable_);
}

void HttpTransfer::sendHop() {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url_.c_str(), kUriFlags, &error);
  if (uri == nullptr) {
    std::string text = "invalid URL: " + takeErrorMessage(error);
    return fail(RequestErrorKind::Network, text);
  }
  const char* user = g_uri_get_user(uri);
  const char* password = g_uri_get_password(uri);
  credentials_ = {user != nullptr ? user : "", password != nullptr ? password : ""};
  // libsoup would answer with the URL's credentials still percent-encoded:
  // they go to it decoded, through the signal below, instead.
  GUri* bare = soup_uri_copy(uri, SOUP_URI_USER, nullptr, SOUP_URI_PASSWORD, nullptr, SOUP_URI_NONE);
  g_uri_unref(uri);
  message_ = soup_message_new_from_uri(outgoing_.method.c_str(), bare);
  g_uri_unref(bare);
  if (message_ == nullptr) return fail(RequestErrorKind::Network, "invalid request");
  // The URL's user name and password answer the server's challenge (once:
  // a second challenge means they were refused, and its 401 is the response).
  if (!credentials_.first.empty() || !credentials_.second.empty()) {
    g_signal_connect(message_, "authenticate", G_CALLBACK(&HttpTransfer::onAuthenticate), this);
  }
  soup_message_add_flags(message_, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message_);
  for (const auto& [name, value] : outgoing_.headers) {
    if (!isOneOf(name, kOwnedHeaders)) soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!outgoing_.body.empty() || outgoing_.method == "POST" || outgoing_.method == "PUT") {
    GBytes* body = outgoing_.body.ref();
    soup_message_set_request_body_from_bytes(message_, nullptr, body);
    g_bytes_unref(body);
  }
  soup_session_send_async(
      session_, message_, G_PRIORITY_DEFAULT, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer data) { takeCallbackOwner<HttpTransfer>(data)->onSent(result); }, retain());
}

void HttpTransfer::releaseMessage() {
  // libsoup may hold the message longer: its signal no longer reaches here.
  if (message_ != nullptr) g_signal_handlers_disconnect_by_data(message_, this);
  g_clear_object(&message_);
}

gboolean HttpTransfer::onAuthenticate(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer data) {
  const std::pair<std::string, std::string>& credentials = static_cast<HttpTransfer*>(data)->credentials_;
  if (retrying) return FALSE;
  soup_auth_authenticate(auth, credentials.first.c_str(), credentials.second.c_str());
  return TRUE;
}

void HttpTransfer::onSent(GAsyncResult* result) {
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(session_, result, &error);
  if (stream == nullptr) {
    std::string text = takeErrorMessage(error);
    if (timedOut_) return fail(RequestErrorKind::Timeout, "timed out");
    return fail(RequestErrorKind::Network, text);
  }
  if (cancelled_ || timedOut_) {
    stream_ = stream;
    return fail(RequestErrorKind::Timeout, "timed out");  // a cancel makes this a plain finish
  }
  if (followRedirect(stream)) return;
  startBody(stream);
}

bool HttpTransfer::followRedirect(GInputStream* stream) {
  int status = static_cast<int>(soup_message_get_status(message_));
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message_), "Location");
  if (!outgoing_.followRedirects || !isRedirectStatus(status) || location == nullptr) return false;
  // The rest of this response is skipped without waiting for it; the
  // connection goes back to the pool once it is read.
  g_input_stream_close_async(
      stream, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
        g_object_unref(source);
      },
      nullptr);
  if (redirects_ == kMaxRedirects) {
    fail(RequestErrorKind::Network, "too many redirects (more than 20)");
    return true;
  }
  GUri* base = soup_message_get_uri(message_);
  GError* error = nullptr;
  GUri* next = g_uri_parse_relative(base, location, kUriFlags, &error);
  if (next == nullptr) {
    std::string text = "invalid redirect location: " + takeErrorMessage(error);
    fail(RequestErrorKind::Network, text);
    return true;
  }
  std::string scheme = g_uri_get_scheme(next);
  if (scheme != "http" && scheme != "https") {
    g_uri_unref(next);
    fail(RequestErrorKind::Network, "redirect to a URL that is not http: or https:");
    return true;
  }
  const std::string& method = outgoing_.method;
  if (((status == 301 || status == 302) && method == "POST") ||
      (status == 303 && method != "GET" && method != "HEAD")) {
    outgoing_.method = "GET";
    outgoing_.body = SharedBytes();
    std::erase_if(outgoing_.headers, [](const auto& header) { return isOneOf(header.first, kBodyHeaders); });
  }
  if (!sameOrigin(base, next)) {
    std::erase_if(outgoing_.headers, [](const auto& header) { return equalsIgnoringCase(header.first, "authorization"); });
  }
  char* text = g_uri_to_string_partial(next, G_URI_HIDE_FRAGMENT);
  url_ = text;
  g_free(text);
  g_uri_unref(next);
  releaseMessage();
  ++redirects_;
  sendHop();
  return true;
}

void HttpTransfer::startBody(GInputStream* stream) {
  stream_ = stream;
  SoupMessageHeaders* headers = soup_message_get_response_headers(message_);
  ResponseHead head;
  head.status = static_cast<int>(soup_message_get_status(message_));
  const char* reason = soup_message_get_reason_phrase(message_);
  head.statusText = reason != nullptr ? reason : "";
  head.url = withoutFragment(url_);
  head.redirected = redirects_ > 0;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) head.headers.emplace_back(name, value);
  head_ = std::move(head);

  // A body whose length is announced (and not content-coded) gets one
  // buffer of that size up front, with one byte more so that the end shows
  // as a short read rather than a full buffer. One announced over the limit
  // fails at once (after its head: the response came).
  size_t capacity = kInitialBodyCapacity;
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_one(headers, "Content-Encoding") == nullptr) {
    goffset length = soup_message_headers_get_content_length(headers);
    if (length < 0 || static_cast<uint64_t>(length) > kMaxResponseBodyBytes) {
      return fail(RequestErrorKind::Network, bodyTooLarge());
    }
    capacity = static_cast<size_t>(length) + 1;
    announcedLength_ = length;
  }
  buffer_ = static_cast<uint8_t*>(g_try_malloc(capacity));
  if (buffer_ == nullptr) return fail(RequestErrorKind::Network, "out of memory for the response body");
  adviseHugePages(buffer_, capacity);
  capacity_ = capacity;
  readFirst();
}

gssize HttpTransfer::readReady(uint8_t* into, size_t size, GError** error) {
  if (!G_IS_POLLABLE_INPUT_STREAM(stream_) || !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream_))) {
    return kWouldBlock;
  }
  gssize count =
      g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream_), into, size, cancellable_, error);
  if (count < 0 && g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_clear_error(error);
    return kWouldBlock;
  }
  return count;
}

// The first read takes what has come (libsoup has usually read a small body
// with the head): when that is the whole body, head and body go to the caller
// together. Otherwise the head goes at once, and the rest is read whole.
// Bytes libsoup already holds are taken at once: an asynchronous read costs
// a task and a turn of the network thread's loop even when they are there.
void HttpTransfer::readFirst() {
  GError* error = nullptr;
  gssize count = readReady(buffer_, capacity_, &error);
  if (count != kWouldBlock) return firstReadDone(count, error);
  g_input_stream_read_async(
      stream_, buffer_, capacity_, G_PRIORITY_DEFAULT, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer data) { takeCallbackOwner<HttpTransfer>(data)->onFirstRead(result); },
      retain());
}

void HttpTransfer::onFirstRead(GAsyncResult* result) {
  GError* error = nullptr;
  gssize count = g_input_stream_read_finish(stream_, result, &error);
  firstReadDone(count, error);
}

void HttpTransfer::firstReadDone(gssize count, GError* error) {
  if (count < 0) {
    return failBodyRead(error);
  }
  size_ = static_cast<size_t>(count);
  if (count == 0) return completeBody();
  // All the announced bytes: the read of the end (at once) still follows,
  // as libsoup gives the connection back to its pool only once the body
  // stream has ended.
  if (announcedLength_ < 0 || size_ != static_cast<size_t>(announcedLength_)) flushHead();
  readMore();
}

void HttpTransfer::flushHead() {
  if (head_ && !cancelled_) sink_.head(std::move(*head_));
  head_.reset();
}

void HttpTransfer::readMore() {
  if (size_ >= kBodyBound) return fail(RequestErrorKind::Network, bodyTooLarge());
  // A body nobody asked for yet: the socket is left unread once the
  // read-ahead is in (the server's writes then wait on the connection).
  // One whose announced bytes are all in is not paused: only its end is
  // left to read, and its head waits for that (the caller, who asks for
  // the body once it has the head, would never ask). A paused body's head
  // has gone to the caller.
  const bool allIn = announcedLength_ >= 0 && size_ == static_cast<size_t>(announcedLength_);
  if (!wanted_ && size_ >= kBodyReadAheadBytes && !allIn) {
    flushHead();
    paused_ = true;
    return;
  }
  if (size_ == capacity_) {
    size_t grown = std::min(capacity_ * 2, kBodyBound);
    auto* larger = static_cast<uint8_t*>(grown > capacity_ ? g_try_realloc(buffer_, grown) : nullptr);
    if (larger == nullptr) return fail(RequestErrorKind::Network, "out of memory for the response body");
    buffer_ = larger;
    capacity_ = grown;
    adviseHugePages(buffer_, capacity_);
  }
  requested_ = capacity_ - size_;
  if (!wanted_ && !allIn) requested_ = std::min(requested_, kBodyReadAheadBytes - size_);
  if (allIn) {
    // Every announced byte is in: libsoup answers the read of the end
    // without waiting (and gives the connection back to its pool then).
    GError* error = nullptr;
    gssize count = readReady(buffer_ + size_, requested_, &error);
    if (count == 0) return completeBody();
    if (count < 0 && count != kWouldBlock) {
      return failBodyRead(error);
    }
    if (count > 0) {
      size_ += static_cast<size_t>(count);
      return readMore();
    }
  }
  g_input_stream_read_all_async(
      stream_, buffer_ + size_, requested_, G_PRIORITY_DEFAULT, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer data) { takeCallbackOwner<HttpTransfer>(data)->onRead(result); }, retain());
}

void HttpTransfer::onRead(GAsyncResult* result) {
  GError* error = nullptr;
  gsize count = 0;
  gboolean ok = g_input_stream_read_all_finish(stream_, result, &count, &error);
  size_ += count;
  if (!ok) {
    return failBodyRead(error);
  }
  if (count == requested_) return readMore();
  if (size_ >= kBodyBound) return fail(RequestErrorKind::Network, bodyTooLarge());
  completeBody();
}

void HttpTransfer::completeBody() {
  // The end: the buffer shrinks in place to the body's size.
  uint8_t* body = static_cast<uint8_t*>(g_realloc(std::exchange(buffer_, nullptr), std::max<size_t>(size_, 1)));
  g_input_stream_close(stream_, nullptr, nullptr);  // at the end: nothing left to read
  g_clear_object(&stream_);
  std::optional<ResponseHead> head = std::exchange(head_, std::nullopt);
  sink_.body(std::move(head), SharedBytes::takeMalloced(body, size_));
  finish();
}

void HttpTransfer::failBodyRead(GError* error) {
  std::string text = takeErrorMessage(error);
  if (timedOut_) return fail(RequestErrorKind::Timeout, "timed out");
  fail(RequestErrorKind::Network, "the connection closed before the end of the body: " + text);
}

void HttpTransfer::fail(RequestErrorKind kind, std::string message) {
  if (finished_) return;
  flushHead();  // a failure after the head: the response came
  if (!cancelled_) sink_.fail(RequestError{kind, std::move(message)});
  finish();
}

void HttpTransfer::finish() {
  if (finished_) return;
  finished_ = true;
  destroySource(timeout_);
  if (stream_ != nullptr) {
    // An unfinished body: closing with the cancellable already cancelled
    // drops the connection instead of reading the rest of the body.
    g_cancellable_cancel(cancellable_);
    g_input_stream_close(stream_, cancellable_, nullptr);
    g_clear_object(&stream_);
  }
  g_free(std::exchange(buffer_, nullptr));
  // `done` may destroy this transfer's owner entry: it runs from a local.
  Sink sink = std::move(sink_);
  sink.done();
}

}  // namespace quorin::web
