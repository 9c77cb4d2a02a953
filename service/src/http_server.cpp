#include "http_server.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "client_address.hpp"
#include "handle_request.hpp"
#include "password_checks.hpp"

namespace vorlane::service {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr const char* kJsonType = "application/json; charset=utf-8";
// A request line and headers longer than this are no browser's.
constexpr std::uint32_t kHeaderLimitBytes = 16 * 1024;
// Time allowed for the TLS handshake, for the rest of a request once its
// headers have arrived, and for writing an answer, so that a client that
// stops midway cannot hold a connection open for good.
constexpr std::chrono::seconds kTransferTimeout{30};
// After a failed accept (most likely out of file descriptors) the server
// waits this long before accepting again, instead of spinning on the error.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// Connections already waiting are taken together, at most this many per turn
// of the event loop: after a restart, hundreds of panels reconnect at once,
// and taking one per turn would leave the last waiting behind every poll.
constexpr int kMostAcceptsPerTurn = 64;
// A refused request's unread body is read and dropped for up to this long and
// this much after the refusal is sent. Closing at once would make the system
// reset the connection while the client is still sending, and the client
// would lose the answer that says why.
constexpr std::chrono::seconds kLingerTimeout{5};
constexpr std::size_t kMostLingerBytes = std::size_t{8} * 1024 * 1024;
constexpr std::size_t kLingerChunkBytes = std::size_t{16} * 1024;
// Bodies up to this size (every poll, sign-in and strip upload a panel
// sends) are read without counting against the allowance for unfinished
// bodies, so that large uploads never hold up a poll; the caps on
// connections bound what they hold together.
constexpr std::size_t kUncountedBodyBytes = std::size_t{16} * 1024;
// TLS 1.2 suites, best first: forward secrecy (ECDHE) and authenticated
// encryption (GCM or ChaCha20-Poly1305) only. The ECDSA ones serve an ECDSA
// certificate, the RSA ones an RSA certificate. TLS 1.3 has its own list,
// all of it of this kind, and is left as OpenSSL sets it.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

bool is_parse_error(const beast::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category();
}

// Whether a request's Transfer-Encoding can be trusted: absent, or exactly
// "chunked". Any other coding, or a list of them, leaves the body's end in
// doubt, and a proxy in front may see it end elsewhere than we do; what it
// then takes for the next request would be answered as one (request
// smuggling). Such a request is refused and its connection closed.
bool plain_transfer_encoding(const http::request<http::string_body>& request) {
    const auto count = request.count(http::field::transfer_encoding);
    if (count == 0) {
        return true;
    }
    std::string_view coding = request[http::field::transfer_encoding];
    const auto first = coding.find_first_not_of(" \t");
    const auto last = coding.find_last_not_of(" \t");
    coding = first == std::string_view::npos ? std::string_view()
                                             : coding.substr(first, last - first + 1);
    return count == 1 && beast::iequals(coding, "chunked");
}

// Marks a socket to be closed in any program the service starts (the alert
// command). The networking library does not: a command that left a child
// behind would keep the listening socket, and the port, after the service
// stopped, and the next start would fail to listen.
void close_on_exec(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0) {
        (void)fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

struct PanelHttpServer::Engine {
    Engine(ServerOptions server_options, PanelProtocol& panel_protocol, StatusPage* status,
           std::optional<ssl::context> tls_context)
        : options(std::move(server_options)),
          routes{&panel_protocol,
                 status,
                 CorsPolicy(options.allowed_origins),
                 options.trusted_proxies,
                 options.client_header,
                 HostNames(options.host, options.host_names)},
          tls(std::move(tls_context)),
          io(static_cast<int>(thread_count())),
          acceptor(asio::make_strand(io)),
          accept_retry(acceptor.get_executor()),
          password_checks(PasswordCheckLimits{.threads = options.hash_threads}) {}

    // What a peer's connections are capped under: its counting group, or
    // nothing for a trusted proxy, whose connections carry every client.
    std::string cap_key(const std::string& peer) const {
        return is_trusted_proxy(peer, options.trusted_proxies) ? std::string{}
                                                               : counting_group(peer);
    }

    // Whether a new connection from `peer` may be served; each one admitted
    // is given back with release() when it closes.
    bool admit(const std::string& peer) {
        const std::string key = cap_key(peer);
        std::lock_guard lock(connections_mutex);
        if (connections_held >= options.max_connections) {
            return false;
        }
        if (!key.empty()) {
            std::size_t& held = connections_by_address[key];
            if (options.max_connections_per_address > 0 &&
                held >= options.max_connections_per_address) {
                if (held == 0) {
                    connections_by_address.erase(key);
                }
                return false;
            }
            ++held;
        }
        ++connections_held;
        return true;
    }

    void release(const std::string& peer) {
        const std::string key = cap_key(peer);
        std::lock_guard lock(connections_mutex);
        --connections_held;
        if (key.empty()) {
            return;
        }
        const auto found = connections_by_address.find(key);
        if (found != connections_by_address.end() && --found->second == 0) {
            connections_by_address.erase(found);
        }
    }

    // Takes `bytes` of the allowance for unfinished bodies for `client` (a
    // counting group), or answers false when they do not fit; given back
    // with release_body(). One client may take a quarter of it, two bodies
    // of the largest size: a client that announces large bodies and sends
    // none would otherwise hold all of it with a few idle connections, and
    // every other client's records would be refused as long as it cares to.
    bool reserve_body(const std::string& client, std::size_t bytes) {
        std::lock_guard lock(bodies_mutex);
        std::size_t& held = unfinished_body_bytes_by_client[client];
        if (unfinished_body_bytes + bytes > options.max_unfinished_body_bytes ||
            held + bytes > options.max_unfinished_body_bytes / 4) {
            if (held == 0) {
                unfinished_body_bytes_by_client.erase(client);
            }
            return false;
        }
        held += bytes;
        unfinished_body_bytes += bytes;
        return true;
    }

    void release_body(const std::string& client, std::size_t bytes) {
        std::lock_guard lock(bodies_mutex);
        unfinished_body_bytes -= bytes;
        const auto found = unfinished_body_bytes_by_client.find(client);
        if (found != unfinished_body_bytes_by_client.end() && (found->second -= bytes) == 0) {
            unfinished_body_bytes_by_client.erase(found);
        }
    }

    // Twice the cores, and at least four: a request that writes waits for
    // the disk on its thread, and the polls that arrive meanwhile are
    // answered by the others. Password checks have threads of their own.
    std::size_t thread_count() const {
        if (options.threads > 0) {
            return options.threads;
        }
        return std::max<std::size_t>(4, std::size_t{2} * std::thread::hardware_concurrency());
    }

    void accept();
    void on_accept(const beast::error_code& error, tcp::socket socket);
    void start_connection(tcp::socket socket);
    ServerOptions options;
    Routes routes;
    std::optional<ssl::context> tls;
    // Declared before the event loop: connections still waiting in it when
    // it goes give their address back on the way out.
    std::mutex connections_mutex;
    std::map<std::string, std::size_t> connections_by_address;
    std::size_t connections_held = 0;
    std::mutex bodies_mutex;
    std::size_t unfinished_body_bytes = 0;
    std::map<std::string, std::size_t> unfinished_body_bytes_by_client;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer accept_retry;
    // Declared after the event loop, so it stops first: the checks waiting
    // in it hold connections that belong to the loop.
    PasswordCheckPool password_checks;
};

namespace {

// One client connection, plain or TLS: reads requests one after another,
// answers each and keeps the connection open as HTTP/1.1 asks, until the
// client closes it, stays idle past the keep-alive limit or has sent the
// most requests one connection may carry.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  public:
    // The address must have been admitted by the engine; it is released
    // when the connection goes.
    Connection(PanelHttpServer::Engine& engine, Stream stream, std::string client_address)
        : engine_(engine), stream_(std::move(stream)), client_address_(std::move(client_address)) {}
    ~Connection() {
        release_body();
        engine_.release(client_address_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            beast::get_lowest_layer(stream_).expires_after(kTransferTimeout);
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (!error) {
                                            self->read_headers();
                                        }
                                    });
        } else {
            read_headers();
        }
    }

  private:
    using Parser = http::request_parser<http::string_body>;

    void read_headers() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimitBytes);
        parser_->body_limit(engine_.options.max_body_bytes);
        beast::get_lowest_layer(stream_).expires_after(
            std::chrono::seconds(engine_.options.keep_alive_seconds));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                self->on_headers(error);
            });
    }

    void on_headers(const beast::error_code& error) {
        if (error == http::error::body_limit) {
            // The declared length is over the limit: refused unread.
            write(failure_reply(413, true));
            return;
        }
        if (is_parse_error(error) && error != http::error::end_of_stream &&
            error != http::error::partial_message) {
            write(failure_reply(400, true));
            return;
        }
        if (error) {
            // Closed by the client, idle too long, or the server is stopping.
            close();
            return;
        }
        const auto& request = parser_->get();
        if (!plain_transfer_encoding(request)) {
            write(failure_reply(400, true));
            return;
        }
        if (auto refusal = refusal_before_body(request)) {
            write(std::move(*refusal));
            return;
        }
        if (parser_->is_done()) {
            answer();
            return;
        }
        if (!reserve_body()) {
            Reply busy = busy_reply();
            busy.close = true;
            write(std::move(busy));
            return;
        }
        beast::get_lowest_layer(stream_).expires_after(kTransferTimeout);
        if (beast::iequals(request[http::field::expect], "100-continue")) {
            interim_.emplace(http::status::continue_, request.version());
            http::async_write(
                stream_, *interim_,
                [self = this->shared_from_this()](beast::error_code write_error, std::size_t) {
                    if (write_error) {
                        self->close();
                    } else {
                        self->read_body();
                    }
                });
            return;
        }
        read_body();
    }

    // The body is limited as it arrives, so a chunked one is cut off at the
    // same size as one whose length is declared.
    void read_body() {
        http::async_read(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                if (error == http::error::body_limit) {
                    self->write(failure_reply(413, true));
                } else if (is_parse_error(error) && error != http::error::partial_message) {
                    self->write(failure_reply(400, true));
                } else if (error) {
                    self->close();
                } else {
                    self->answer();
                }
            });
    }

    // Counts a large body against the server's allowance before it is read:
    // its declared length, or the largest allowed when it comes in chunks of
    // unknown total.
    bool reserve_body() {
        const std::size_t expected =
            parser_->content_length().value_or(engine_.options.max_body_bytes);
        if (expected <= kUncountedBodyBytes) {
            return true;
        }
        std::string client =
            counting_group(request_client_of(engine_.routes, parser_->get(), client_address_));
        if (!engine_.reserve_body(client, expected)) {
            return false;
        }
        body_reserved_ = expected;
        body_client_ = std::move(client);
        return true;
    }

    void release_body() {
        if (body_reserved_ > 0) {
            engine_.release_body(body_client_, body_reserved_);
            body_reserved_ = 0;
        }
    }

    void answer() {
        Reply reply = handle_request(engine_.routes, parser_->get(), client_address_);
        // The request has been handled: a check that waits keeps only what it
        // needs of the body, so the body itself is let go at once.
        std::string().swap(parser_->get().body());
        buffer_.shrink_to_fit();
        release_body();
        if (reply.check) {
            check_password(std::move(*reply.check));
            return;
        }
        ++requests_answered_;
        write(std::move(reply));
    }

    // Hands the request's password check to the hashing threads; its answer
    // comes back to this connection's strand. The connection holds no thread
    // meanwhile.
    void check_password(PasswordCheck check) {
        auto self = this->shared_from_this();
        auto gone = std::make_shared<std::atomic<bool>>(false);
        PasswordCheckPool::Job job;
        job.held_bytes = check.held_bytes;
        // Asked only when other checks wait, as during a flood of guesses,
        // so that a quiet service asks the database nothing more.
        job.from_known_address = check.from_known_address &&
                                 engine_.password_checks.has_waiting() &&
                                 check.from_known_address();
        job.wanted = [gone] { return !gone->load(); };
        job.run = [self, run = std::move(check.run)] {
            Reply reply;
            try {
                reply = reply_from(run());
            } catch (const std::exception&) {
                reply = failure_reply(500);
            }
            asio::post(self->stream_.get_executor(), [self, reply = std::move(reply)]() mutable {
                self->finish_check(std::move(reply));
            });
        };
        job.drop = [self, withdraw = check.withdraw, gone] {
            withdraw();
            asio::post(self->stream_.get_executor(),
                       [self, gone] { self->finish_check(busy_reply(), gone->load()); });
        };
        if (!engine_.password_checks.try_submit(job)) {
            check.withdraw();
            ++requests_answered_;
            write(busy_reply());
            return;
        }
        // How long the check waits is bounded by the queue, not by a timer.
        beast::get_lowest_layer(stream_).expires_never();
        check_pending_ = true;
        watch_for_hang_up(gone);
    }

    // Marks the check unwanted when the client closes its end while it waits,
    // as an attacker's tools (and a panel's own time limit) do.
    void watch_for_hang_up(const std::shared_ptr<std::atomic<bool>>& gone) {
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.async_wait(tcp::socket::wait_read,
                          [self = this->shared_from_this(), gone](const beast::error_code& error) {
                              if (error || !self->check_pending_) {
                                  return;  // the answer is ready
                              }
                              char next = 0;
                              const auto peeked = ::recv(
                                  beast::get_lowest_layer(self->stream_).socket().native_handle(),
                                  &next, 1, MSG_PEEK | MSG_DONTWAIT);
                              if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                                  self->watch_for_hang_up(gone);
                              } else if (peeked <= 0) {
                                  gone->store(true);
                              }
                              // Otherwise the client sent more (a next request, or a TLS
                              // message): it is still there, and what it sent waits its turn.
                          });
    }

    void finish_check(Reply reply, bool client_gone = false) {
        check_pending_ = false;
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().cancel(ignored);
        if (client_gone) {
            close();
            return;
        }
        ++requests_answered_;
        write(std::move(reply));
    }

    void write(Reply reply) {
        release_body();
        const auto& request = parser_->get();
        response_ = {};
        response_.version(request.version() == 10 ? 10 : 11);
        response_.result(static_cast<unsigned>(reply.status));
        response_.set(http::field::content_type, kJsonType);
        // No answer is for keeping: the status page's sign-in carries its
        // session, a panel's its slug and records, and an answer rebuilt
        // after a password check carries no headers of its own. Only the
        // status page's files say otherwise.
        response_.set(http::field::cache_control, "no-store");
        engine_.routes.cors.set_headers(request[http::field::origin], response_);
        for (const auto& [name, value] : reply.headers) {
            response_.set(name, value);
        }
        // Sent straight from the answer's text, which lives until the write
        // ends: the poll's shared record list is never copied.
        answer_text_ = std::move(reply.text);
        response_.body() =
            http::span_body<const char>::value_type(answer_text_->data(), answer_text_->size());
        const bool keep_alive = !reply.close && request.keep_alive() &&
                                requests_answered_ < engine_.options.keep_alive_max_requests;
        response_.keep_alive(keep_alive);
        response_.prepare_payload();
        if (reply.status == 204) {
            // An answer without content carries no length and no type.
            response_.erase(http::field::content_length);
            response_.erase(http::field::content_type);
        }
        beast::get_lowest_layer(stream_).expires_after(kTransferTimeout);
        http::async_write(stream_, response_,
                          [self = this->shared_from_this(), keep_alive, body_unread = reply.close](
                              beast::error_code error, std::size_t) {
                              self->answer_text_.reset();
                              if (!error && body_unread) {
                                  self->linger();
                              } else if (error || !keep_alive) {
                                  self->close();
                              } else {
                                  self->read_headers();
                              }
                          });
    }

    void linger() {
        if constexpr (std::is_same_v<Stream, PlainStream>) {
            // The client sees the answer end here, while its body is drained.
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
        beast::get_lowest_layer(stream_).expires_after(kLingerTimeout);
        drain();
    }

    void drain() {
        buffer_.clear();
        stream_.async_read_some(
            buffer_.prepare(kLingerChunkBytes),
            [self = this->shared_from_this()](beast::error_code error, std::size_t length) {
                self->lingered_bytes_ += length;
                if (error || self->lingered_bytes_ > kMostLingerBytes) {
                    self->close();
                } else {
                    self->drain();
                }
            });
    }

    void close() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            beast::get_lowest_layer(stream_).expires_after(kTransferTimeout);
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().close(ignored);
            });
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            stream_.socket().close(ignored);
        }
    }

    PanelHttpServer::Engine& engine_;
    Stream stream_;
    std::string client_address_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    std::optional<http::response<http::empty_body>> interim_;
    http::response<http::span_body<const char>> response_;
    std::shared_ptr<const std::string> answer_text_;
    std::size_t requests_answered_ = 0;
    std::size_t lingered_bytes_ = 0;
    // Of the allowance for unfinished bodies, what this request's body holds,
    // and for which client.
    std::size_t body_reserved_ = 0;
    std::string body_client_;
    // A password check for this connection's request is under way.
    bool check_pending_ = false;
};

}  // namespace

void PanelHttpServer::Engine::accept() {
    // Each connection gets its own strand, so its steps never run at once on
    // two threads while different connections are served in parallel.
    acceptor.async_accept(asio::make_strand(io),
                          [this](const beast::error_code& error, tcp::socket socket) {
                              on_accept(error, std::move(socket));
                          });
}

void PanelHttpServer::Engine::on_accept(const beast::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor.is_open()) {
        return;
    }
    if (error) {
        accept_retry.expires_after(kAcceptRetryDelay);
        accept_retry.async_wait([this](const beast::error_code& wait_error) {
            if (!wait_error) {
                accept();
            }
        });
        return;
    }
    start_connection(std::move(socket));
    // The acceptor does not block, so this takes only connections that are
    // already waiting.
    for (int taken = 1; taken < kMostAcceptsPerTurn; ++taken) {
        tcp::socket waiting(asio::make_strand(io));
        beast::error_code accept_error;
        acceptor.accept(waiting, accept_error);
        if (accept_error) {
            break;
        }
        start_connection(std::move(waiting));
    }
    accept();
}

void PanelHttpServer::Engine::start_connection(tcp::socket socket) {
    close_on_exec(socket.native_handle());
    beast::error_code ignored;
    // Without this, the last part of every answer waits for the client's
    // delayed acknowledgement of the part before (Nagle's algorithm): tens of
    // milliseconds on each poll.
    socket.set_option(tcp::no_delay(true), ignored);
    std::string client_address = socket.remote_endpoint(ignored).address().to_string();
    client_address = canonical_address(client_address).value_or(client_address);
    if (!admit(client_address)) {
        // Closed without a word: one address holding this many connections
        // is not a clinic's panels, and past the overall cap a quick close
        // (the client sees the connection reset and tries again later) costs
        // less than an answer.
        socket.close(ignored);
        return;
    }
    if (tls) {
        std::make_shared<Connection<TlsStream>>(*this, TlsStream(std::move(socket), *tls),
                                                std::move(client_address))
            ->start();
    } else {
        std::make_shared<Connection<PlainStream>>(*this, PlainStream(std::move(socket)),
                                                  std::move(client_address))
            ->start();
    }
}

Result<std::unique_ptr<PanelHttpServer>> PanelHttpServer::create(ServerOptions options,
                                                                 PanelProtocol& protocol,
                                                                 StatusPage* status_page) {
    std::optional<ssl::context> tls;
    if (options.tls) {
        tls.emplace(ssl::context::tls_server);
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::no_compression);
        // Our order of suites wins over the client's, so a client that lists
        // a weaker suite first still gets the strongest both know.
        SSL_CTX_set_options(tls->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
        if (SSL_CTX_set_cipher_list(tls->native_handle(), kTls12Suites) != 1) {
            return Error{"cannot set the TLS 1.2 cipher suites"};
        }
        beast::error_code error;
        tls->use_certificate_chain_file(options.tls->certificate, error);
        if (!error) {
            tls->use_private_key_file(options.tls->private_key, ssl::context::pem, error);
        }
        if (error || SSL_CTX_check_private_key(tls->native_handle()) != 1) {
            return Error{"cannot load the TLS certificate " + options.tls->certificate +
                         " and key " + options.tls->private_key};
        }
    }
    return std::unique_ptr<PanelHttpServer>(new PanelHttpServer(
        std::make_unique<Engine>(std::move(options), protocol, status_page, std::move(tls))));
}

PanelHttpServer::PanelHttpServer(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

PanelHttpServer::~PanelHttpServer() = default;

bool PanelHttpServer::uses_tls() const {
    return engine_->tls.has_value();
}

namespace {

// Every connection holds a descriptor, and under the usual soft limit of
// 1,024 a thousand slow clients would leave none for the panels. The soft
// limit is raised to the hard one, which the system lets any process do.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

Result<int> PanelHttpServer::bind() {
    raise_open_file_limit();
    const ServerOptions& options = engine_->options;
    const auto failure = [&options] {
        return Error{"cannot listen on " + options.host + ":" + std::to_string(options.port)};
    };
    beast::error_code error;
    tcp::resolver resolver(engine_->io);
    const auto endpoints =
        resolver.resolve(options.host, std::to_string(options.port), tcp::resolver::passive, error);
    if (error || endpoints.empty()) {
        return failure();
    }
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    tcp::acceptor& acceptor = engine_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        close_on_exec(acceptor.native_handle());
    }
    // SO_REUSEADDR lets a restarted service bind while connections it closed
    // linger in TIME_WAIT (a restart would otherwise fail for a minute), and
    // still stops a second service from silently sharing the port, as
    // SO_REUSEPORT would let it.
    if (!error) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    // The longest queue the system allows: when hundreds of panels reconnect
    // at once (after a restart of the service or of the network), those
    // beyond a short queue would be dropped and retry only a second later.
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
        acceptor.non_blocking(true, error);
    }
    if (error) {
        return failure();
    }
    return static_cast<int>(acceptor.local_endpoint().port());
}

Result<void> PanelHttpServer::serve() {
    if (!engine_->acceptor.is_open()) {
        return Error{"the HTTP server was not bound to a port"};
    }
    asio::post(engine_->acceptor.get_executor(), [this] { engine_->accept(); });
    const auto run = [this] {
        // Nothing a connection does throws on purpose; should something
        // still escape a step, that connection is dropped and the thread
        // goes on serving the others.
        for (;;) {
            try {
                engine_->io.run();
                return;
            } catch (const std::exception&) {
            }
        }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < engine_->thread_count(); ++i) {
        helpers.emplace_back(run);
    }
    run();
    return {};
}

void PanelHttpServer::stop() {
    // Connections in the middle of a request are cut off: every answer is
    // stored before it is sent, so a client that saw no answer just asks
    // again, as panels do on their next poll.
    engine_->io.stop();
}

}  // namespace vorlane::service
