// A stand-in for the WebView2 runtime's loader, WebView2Loader.dll, for the
// tests under Wine, where no WebView2 runtime exists. It exports the loader's
// one entry point and plays the environment, controller and view through the
// SDK's own interfaces (stub classes generated from the pinned WebView2.h), so
// the real vorlane.exe runs end to end against it.
//
// What the shell asks of it is written, one JSON object a line, to the file
// named by VORLANE_WEBVIEW2_DOUBLE_REPORT. Once the shell first navigates, the
// double plays a scenario, each step later from the message loop as the
// runtime would:
//   1. a resource request for the navigated address and for every address in
//      the file VORLANE_WEBVIEW2_DOUBLE_REQUESTS (one a line), raised only when
//      the shell's filter covers it; each answer is recorded, its body saved
//      beside the report;
//   2. a web message for every line "<source>\t<message>" of the file
//      VORLANE_WEBVIEW2_DOUBLE_MESSAGES; the shell's replies are recorded;
//   3. the page's render process reported as exited (ProcessFailed);
//   4. with VORLANE_WEBVIEW2_DOUBLE_CLOSE_AFTER_MS, the window closed after
//      that many milliseconds.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "webview2_stubs.hpp"

namespace webview2_double {
namespace {

// Passing -1 makes the size include the terminating null, so L"ab" gives 3 and a string of length
// 2. The second call writes that null over the string's own terminator. A null pointer becomes an
// empty string.
std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The reverse of narrow, with the same terminator arithmetic. It reads from c_str(), so text after
// an embedded null is dropped.
std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
    return wide;
}

// Strings handed out through COM belong to the caller, who frees them with CoTaskMemFree, so the
// copy must come from the matching allocator. The extra character is the terminator.
LPWSTR co_text(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    memcpy(copy, text.c_str(), bytes);
    return copy;
}

// An unset variable and an empty one both give "", so callers need just one test for "not
// configured".
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Gives the non-empty lines of a file, without line endings: "a\r\n\r\nb" yields "a" and "b". An
// empty path or a file that cannot be opened yields no lines, which skips that part of the
// scenario.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    if (path.empty()) return lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The report: one JSON object a line, flushed at once so that a test reads
// what happened even if the program is stopped.
void report(nlohmann::json entry) {
    // Opened on the first report and kept for the life of the process. Append mode keeps what an
    // earlier run wrote. With no path, or when opening fails, the pointer stays null and reports
    // are dropped.
    static FILE* file = [] {
        const std::string path = environment("VORLANE_WEBVIEW2_DOUBLE_REPORT");
        return path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
    }();
    if (file == nullptr) return;
    // An indent of -1 keeps the object on one line. The replace handler turns invalid UTF-8 into
    // U+FFFD, where the default would throw.
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(file, "%s\n", line.c_str());
    std::fflush(file);
}

// Work run later from the message loop, as the runtime answers: a thread
// timer per task.
std::map<UINT_PTR, std::function<void()>>& pending_tasks() {
    // Keyed by timer id. There is no lock: tasks are expected to be scheduled and run on the one
    // thread that pumps messages.
    static std::map<UINT_PTR, std::function<void()>> tasks;
    return tasks;
}

void CALLBACK run_task(HWND, UINT, UINT_PTR id, DWORD) {
    // A timer set with SetTimer repeats until it is killed, and each task must run once.
    KillTimer(nullptr, id);
    auto found = pending_tasks().find(id);
    if (found == pending_tasks().end()) return;
    // The task leaves the map before it runs, because it may call later() itself or pump messages,
    // and either can change the map.
    auto task = std::move(found->second);
    pending_tasks().erase(found);
    task();
}

// Without a window the system picks the timer id and returns it. The callback runs when the
// calling thread dispatches messages, so even with 0 milliseconds the task cannot start before it
// is stored on the next line, nor before the caller returns to its loop.
void later(UINT milliseconds, std::function<void()> task) {
    const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, &run_task);
    pending_tasks()[id] = std::move(task);
}

// Reference counting and QueryInterface for one interface.
template <typename Base>
class Object : public Base {
  public:
    explicit Object(const IID& iid) : iid_(iid) {}
    // Release deletes through this base, so the destructor must be virtual for derived classes to
    // give back the references they hold.
    virtual ~Object() = default;
    // Answers for the one interface given to the constructor and for IUnknown. A request for a
    // later revision of the interface gets E_NOINTERFACE, so the caller has to manage with the
    // base one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, iid_) || IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied out first because the member no longer exists after the delete.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    IID iid_;
    // Starts at one: whoever creates the object owns that reference and either releases it or
    // passes it on.
    std::atomic<ULONG> references_{1};
};

// A held reference to a handler the shell registered.
template <typename T>
struct Held {
    T* raw = nullptr;
    // The new handler gains its reference before the old one loses its own. If both are the same
    // object, the reverse order could destroy it in between. Null clears the slot.
    void hold(T* handler) {
        if (handler != nullptr) handler->AddRef();
        if (raw != nullptr) raw->Release();
        raw = handler;
    }
};

class Request final : public Object<ICoreWebView2WebResourceRequestStub> {
  public:
    explicit Request(std::wstring uri)
        : Object(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(uri_);
        return S_OK;
    }

  private:
    std::wstring uri_;
};

class Response final : public Object<ICoreWebView2WebResourceResponseStub> {
  public:
    Response(IStream* content, int status, std::string reason, std::string headers)
        : Object(IID_ICoreWebView2WebResourceResponse),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {
        // The runtime reads the stream when it answers; so does the double.
        if (content == nullptr) return;
        char buffer[65536];
        ULONG read = 0;
        // The end of the stream is found by a read of zero bytes, since a short read may still
        // count as success. A body of 70000 bytes arrives as 65536, then 4464, then 0. Everything
        // is copied here, so the stream is not needed after construction.
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
            body_.append(buffer, read);
        }
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = status_;
        return S_OK;
    }
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::string& headers() const { return headers_; }
    const std::string& body() const { return body_; }

  private:
    int status_;
    std::string reason_;
    std::string headers_;
    std::string body_;
};

// Carries one request to the shell's handler and brings its answer back. It owns the request from
// construction and holds a reference to the response, if one is set, until it is destroyed.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgsStub> {
  public:
    explicit ResourceRequestedArgs(std::wstring uri)
        : Object(IID_ICoreWebView2WebResourceRequestedEventArgs),
          request_(new Request(std::move(uri))) {}
    ~ResourceRequestedArgs() override {
        request_->Release();
        if (response_ != nullptr) response_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        // The reference added here belongs to the caller, who must release it.
        request_->AddRef();
        *request = request_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Adding before releasing keeps the object alive when the same response is set twice. A
        // null response clears an earlier answer.
        if (response != nullptr) response->AddRef();
        if (response_ != nullptr) response_->Release();
        // The cast holds because responses come from Environment::CreateWebResourceResponse, which
        // creates this class. A response implemented elsewhere must not be passed in.
        response_ = static_cast<Response*>(response);
        return S_OK;
    }
    // Every request is presented as a document load, whatever its address.
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    // Borrowed, not counted: valid until these arguments are released or another response is set.
    // Null means the handler gave no answer.
    Response* response() const { return response_; }

  private:
    Request* request_;
    Response* response_ = nullptr;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsStub> {
  public:
    MessageArgs(std::wstring source, std::wstring message)
        : Object(IID_ICoreWebView2WebMessageReceivedEventArgs),
          source_(std::move(source)),
          message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_text(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
        *message = co_text(message_);
        return S_OK;
    }
    // The message is plain text, so its JSON form is a quoted string: say "hi" becomes "say
    // \"hi\"".
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        *json = co_text(widen(nlohmann::json(narrow(message_.c_str())).dump()));
        return S_OK;
    }

  private:
    std::wstring source_;
    std::wstring message_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgsStub> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class Settings final : public Object<ICoreWebView2SettingsStub> {
  public:
    Settings() : Object(IID_ICoreWebView2Settings) {}
// Defines one setter that reports the name and value and accepts it. Nothing is stored, so a
// setting has no effect on how the double behaves.
#define VORLANE_DOUBLE_SETTING(name)                                            \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                 \
        report({{"event", "setting"}, {"name", #name}, {"value", value != 0}}); \
        return S_OK;                                                            \
    }
    VORLANE_DOUBLE_SETTING(IsScriptEnabled)
    VORLANE_DOUBLE_SETTING(IsWebMessageEnabled)
    VORLANE_DOUBLE_SETTING(AreDefaultScriptDialogsEnabled)
    VORLANE_DOUBLE_SETTING(IsStatusBarEnabled)
    VORLANE_DOUBLE_SETTING(AreDevToolsEnabled)
    VORLANE_DOUBLE_SETTING(AreDefaultContextMenusEnabled)
    VORLANE_DOUBLE_SETTING(AreHostObjectsAllowed)
    VORLANE_DOUBLE_SETTING(IsZoomControlEnabled)
    VORLANE_DOUBLE_SETTING(IsBuiltInErrorPageEnabled)
#undef VORLANE_DOUBLE_SETTING
};

class Environment;

// Whether `uri` falls under a filter with "*" wildcards, as the runtime
// matches them.
bool matches(const std::wstring& pattern, const std::wstring& uri) {
    std::size_t p = 0;
    std::size_t u = 0;
    // The position of the last star seen, and in resume the place in the address up to which that
    // star has matched so far.
    std::size_t star = std::wstring::npos;
    std::size_t resume = 0;
    while (u < uri.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = u;
        } else if (p < pattern.size() && pattern[p] == uri[u]) {
            ++p;
            ++u;
        } else if (star != std::wstring::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. With "a*c" and "abcc" the star first takes "b", the pattern then runs out one
            // character early, and the star takes "bc" so that the final "c" fits.
            p = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // Stars left at the end match nothing and are skipped above. Other leftovers mean failure:
    // "a*b" against "a" still lacks the "b".
    return p == pattern.size();
}

// Gathers the shell's filters and handlers, then plays the scenario against them once the first
// navigation has started it. What is registered after a step has run is not seen by that step.
class WebView final : public Object<ICoreWebView2Stub> {
  public:
    WebView(Environment* environment, HWND parent)
        : Object(IID_ICoreWebView2), environment_(environment), parent_(parent) {}
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        const std::string text = narrow(script);
        // The script is not run. The report holds two facts about its text and its length in UTF-8
        // bytes, not the text itself.
        report({{"event", "script"},
                {"bridge", text.find("chrome.webview.postMessage") != std::string::npos},
                {"own_origin_only", text.find("http://vorlane.localhost") != std::string::npos},
                {"length", text.size()}});
        if (handler != nullptr) {
            // The handler must outlive this call, since it is invoked from a later message. The
            // extra reference is dropped right after the invocation.
            handler->AddRef();
            later(0, [handler] {
                handler->Invoke(S_OK, L"script");
                handler->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // Filters add up, and a request needs to match just one of them. The context is reported
        // but plays no part in matching.
        filters_.emplace_back(uri);
        report({{"event", "filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        // There is one slot for each event, so a second registration replaces the first.
        resource_handler_.hold(handler);
        token->value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        message_handler_.hold(handler);
        token->value = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        failed_handler_.hold(handler);
        token->value = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // Parsed so that the reply appears in the report as nested JSON and not as an escaped
        // string. Exceptions are off, so malformed text does not throw out of a COM call.
        report({{"event", "reply"}, {"json", nlohmann::json::parse(narrow(json), nullptr, false)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        report({{"event", "execute_script"}, {"script", narrow(script)}});
        if (handler != nullptr) {
            handler->AddRef();
            later(0, [handler] {
                // A fixed result, since the script is recorded and not executed.
                handler->Invoke(S_OK, L"0");
                handler->Release();
            });
        }
        return S_OK;
    }

    void request(const std::wstring& uri, std::size_t index);
    void message(const std::wstring& source, const std::wstring& text) {
        if (message_handler_.raw == nullptr) return;
        auto* args = new MessageArgs(source, text);
        // The handler runs to its end inside Invoke. The arguments are released straight after, so
        // a handler that wants them longer must add a reference.
        message_handler_.raw->Invoke(this, args);
        args->Release();
    }
    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        // Reported before the handler is looked up, so the failure is on record even when the
        // shell registered none.
        report({{"event", "process_failed"}, {"kind", static_cast<int>(kind)}});
        if (failed_handler_.raw == nullptr) return;
        auto* args = new ProcessFailedArgs(kind);
        failed_handler_.raw->Invoke(this, args);
        args->Release();
    }

  private:
    void play(const std::wstring& first);

    Environment* environment_;
    HWND parent_;
    std::vector<std::wstring> filters_;
    Held<ICoreWebView2WebResourceRequestedEventHandler> resource_handler_;
    Held<ICoreWebView2WebMessageReceivedEventHandler> message_handler_;
    Held<ICoreWebView2ProcessFailedEventHandler> failed_handler_;
    int navigations_ = 0;
};

class Controller final : public Object<ICoreWebView2ControllerStub> {
  public:
    // Takes over the reference the view was created with and does not add one. The destructor
    // gives it back.
    explicit Controller(WebView* view) : Object(IID_ICoreWebView2Controller), view_(view) {}
    ~Controller() override { view_->Release(); }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        view_->AddRef();
        *view = view_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        report({{"event", "bounds"},
                {"width", bounds.right - bounds.left},
                {"height", bounds.bottom - bounds.top}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        report({{"event", "visible"}, {"value", visible != 0}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        report({{"event", "focus"}, {"reason", static_cast<int>(reason)}});
        return S_OK;
    }
    // The handler is accepted but not kept, because no key presses are played.
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken* token) override {
        token->value = 4;
        return S_OK;
    }
    // Closing is just recorded. The view stays alive until the references to it are released.
    HRESULT STDMETHODCALLTYPE Close() override {
        report({{"event", "controller_closed"}});
        return S_OK;
    }

  private:
    WebView* view_;
};

class Environment final : public Object<ICoreWebView2EnvironmentStub> {
  public:
    Environment() : Object(IID_ICoreWebView2Environment) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        char class_name[64] = {};
        // The class name lets a test check which window the shell offered as parent. Names longer
        // than 63 characters are cut.
        GetClassNameA(parent, class_name, sizeof class_name);
        report({{"event", "create_controller"}, {"parent_class", class_name}});
        // Both the handler and this environment are used after the call returns, so both are held
        // until the task has run.
        handler->AddRef();
        AddRef();
        later(10, [this, handler, parent] {
            // The view's first reference goes to the controller. The controller's own is released
            // below, so the handler must add one during Invoke to keep it.
            auto* controller = new Controller(new WebView(this, parent));
            handler->Invoke(S_OK, controller);
            controller->Release();
            handler->Release();
            Release();
        });
        return S_OK;
    }
    // The content stream is read to its end before this returns, and the new response's first
    // reference goes to the caller.
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        *response = new Response(content, status, narrow(reason), narrow(headers));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        *version = co_text(L"0.0.0.0 test double");
        return S_OK;
    }
};

// Reports one request after the shell has had its chance to answer. The index names the body file,
// so it must differ between requests of a run.
void WebView::request(const std::wstring& uri, std::size_t index) {
    bool covered = false;
    for (const auto& filter : filters_) covered = covered || matches(filter, uri);
    nlohmann::json entry = {
        {"event", "resource"}, {"uri", narrow(uri.c_str())}, {"intercepted", covered}};
    if (covered && resource_handler_.raw != nullptr) {
        auto* args = new ResourceRequestedArgs(uri);
        // The answer is read as soon as this returns, so the handler has to set its response
        // before returning.
        resource_handler_.raw->Invoke(this, args);
        if (Response* response = args->response()) {
            // With a report at out.jsonl, request 2 is saved as out.jsonl.body2.
            const std::string body_file =
                environment("VORLANE_WEBVIEW2_DOUBLE_REPORT") + ".body" + std::to_string(index);
            // The temporary stream closes at the end of the statement, so the body is complete on
            // disk before the report line that names it is written.
            std::ofstream(body_file, std::ios::binary) << response->body();
            entry["status"] = response->status();
            entry["reason"] = response->reason();
            entry["headers"] = response->headers();
            entry["body_file"] = body_file;
            entry["body_size"] = response->body().size();
        } else {
            // Null says the handler was asked and declined. When no filter matched or no handler
            // was registered, the entry has no status at all.
            entry["status"] = nullptr;  // left to the network
        }
        // Must come after the last use of the response, which these arguments keep alive.
        args->Release();
    }
    report(entry);
}

HRESULT STDMETHODCALLTYPE WebView::Navigate(LPCWSTR uri) {
    ++navigations_;
    report({{"event", "navigate"}, {"uri", narrow(uri)}, {"count", navigations_}});
    // Later navigations, such as a reload after the played failure, are counted and reported but
    // do not start the scenario again.
    if (navigations_ == 1) {
        // The pointer belongs to the caller and may be gone when the task runs, so the text is
        // copied.
        const std::wstring first = uri;
        // Keeps the view alive until the delayed task has finished.
        AddRef();
        later(50, [this, first] {
            play(first);
            Release();
        });
    }
    return S_OK;
}

void WebView::play(const std::wstring& first) {
    // Counts all requests, including those no filter covers: the navigated address is 0 and the
    // first line of the file is 1.
    std::size_t index = 0;
    request(first, index++);
    for (const auto& address : lines_of(environment("VORLANE_WEBVIEW2_DOUBLE_REQUESTS"))) {
        request(widen(address), index++);
    }
    for (const auto& line : lines_of(environment("VORLANE_WEBVIEW2_DOUBLE_MESSAGES"))) {
        // Splits at the first tab, so further tabs remain part of the message. A line without a
        // tab is skipped.
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        message(widen(line.substr(0, tab)), widen(line.substr(tab + 1)));
    }
    // The failure comes after this method has returned, so the view needs another reference of its
    // own until then.
    AddRef();
    later(500, [this] {
        fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        // Written after the failure handler has returned, so what the shell did inside it stands
        // earlier in the report.
        report({{"event", "scenario_done"}});
        Release();
    });
    const std::string close_after = environment("VORLANE_WEBVIEW2_DOUBLE_CLOSE_AFTER_MS");
    // The delay runs from here and not from the failure, so a value of 200 falls due before the
    // failure at 500. The value must begin with a number, or stoul throws.
    if (!close_after.empty()) {
        // Copying the handle means the task does not touch the view, so no reference is needed.
        HWND parent = parent_;
        later(static_cast<UINT>(std::stoul(close_after)), [parent] {
            report({{"event", "closing_window"}});
            // Posted and not sent: the close request goes through the window's own message queue
            // and the task does not wait for it.
            PostMessageW(parent, WM_CLOSE, 0, 0);
        });
    }
}

// Turns the options into the first fields of the environment report. A field is left out when its
// getter fails, and null options leave just the event name.
class OptionsReader {
  public:
    static nlohmann::json read(ICoreWebView2EnvironmentOptions* options) {
        nlohmann::json entry = {{"event", "environment"}};
        if (options == nullptr) return entry;
        LPWSTR text = nullptr;
        if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) {
            entry["browser_arguments"] = narrow(text);
            // The getter passes ownership of the string, so it is freed once copied, and the same
            // variable can then serve the next getter.
            CoTaskMemFree(text);
        }
        if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text))) {
            entry["target_version"] = narrow(text);
            CoTaskMemFree(text);
        }
        return entry;
    }
};

}  // namespace
}  // namespace webview2_double

// Exported with C linkage so that it can be found under the loader's plain name. It records the
// call and returns at once; the environment follows from the message loop, so the calling thread
// must pump messages to receive it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace webview2_double;
    nlohmann::json entry = OptionsReader::read(options);
    entry["browser_folder"] = browser_folder != nullptr ? narrow(browser_folder) : "";
    entry["user_data_folder"] = narrow(user_data_folder);
    // Comes before the handler check, so a call without a handler is recorded too.
    report(entry);
    if (handler == nullptr) return E_POINTER;
    handler->AddRef();
    later(10, [handler] {
        auto* created = new Environment();
        handler->Invoke(S_OK, created);
        // Drops the creator's reference. The environment lives on if the handler added one of its
        // own, or while a controller is still being created.
        created->Release();
        handler->Release();
    });
    return S_OK;
}
