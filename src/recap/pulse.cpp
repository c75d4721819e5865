#include "pulse.h"

#include "pulse_api.h"

namespace wyk::recap {

namespace {
// The library's functions; a client exists only once connect() has loaded them.
const PulseApi& pa() { return *pulse_api(); }

// Operations wait for their callback through this small record.
struct OpWait {
    std::mutex* m;
    std::condition_variable* cv;
    bool done = false;
    void finish() {
        {
            std::lock_guard l(*m);
            done = true;
        }
        cv->notify_all();
    }
};

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* l) : l_(l) { pa().threaded_mainloop_lock(l_); }
    ~LoopLock() { pa().threaded_mainloop_unlock(l_); }

private:
    pa_threaded_mainloop* l_;
};

PulseSourceInfo to_info(const pa_source_info* i) {
    PulseSourceInfo s;
    s.name = i->name ? i->name : "";
    s.description = i->description ? i->description : s.name;
    s.spec = i->sample_spec;
    s.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    return s;
}
}  // namespace

std::string PulseClient::last_error() {
    if (!ctx_) return "no connection";
    return pa().strerror(pa().context_errno(ctx_));
}

void PulseClient::context_state_cb(pa_context* c, void* p) {
    auto* self = static_cast<PulseClient*>(p);
    auto st = pa().context_get_state(c);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        bool was = self->failed_.exchange(true);
        if (!was && self->stream_ && self->on_error_) self->on_error_(pa().strerror(pa().context_errno(c)));
    }
    {
        std::lock_guard l(self->m_);
        self->ctx_changed_ = true;
    }
    self->cv_.notify_all();
}

void PulseClient::stream_state_cb(pa_stream* s, void* p) {
    auto* self = static_cast<PulseClient*>(p);
    auto st = pa().stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        bool was = self->failed_.exchange(true);
        if (!was && self->on_error_) {
            std::string e = st == PA_STREAM_TERMINATED ? std::string("stream terminated")
                                                       : pa().strerror(pa().context_errno(self->ctx_));
            self->on_error_(e);
        }
    }
    {
        std::lock_guard l(self->m_);
        self->stream_changed_ = true;
    }
    self->cv_.notify_all();
}

void PulseClient::stream_read_cb(pa_stream* s, size_t, void* p) {
    auto* self = static_cast<PulseClient*>(p);
    const void* data = nullptr;
    size_t n = 0;
    while (pa().stream_readable_size(s) > 0) {
        if (pa().stream_peek(s, &data, &n) < 0) return;
        if (n == 0) break;
        if (data && self->on_data_) self->on_data_(static_cast<const uint8_t*>(data), n);
        pa().stream_drop(s);
    }
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa().stream_get_latency(s, &usec, &negative) == 0)
        self->latency_us_.store(negative ? -int64_t(usec) : int64_t(usec));
}

Expected<std::unique_ptr<PulseClient>> PulseClient::connect(const std::string& app_name,
                                                            std::chrono::milliseconds timeout) {
    std::string why;
    if (!pulse_api(&why)) return why;
    std::unique_ptr<PulseClient> c(new PulseClient());
    c->timeout_ = timeout;
    c->loop_ = pa().threaded_mainloop_new();
    if (!c->loop_) return std::string("cannot create main loop");
    pa_proplist* props = pa().proplist_new();
    pa().proplist_sets(props, PA_PROP_APPLICATION_NAME, app_name.c_str());
    c->ctx_ = pa().context_new_with_proplist(pa().threaded_mainloop_get_api(c->loop_), app_name.c_str(), props);
    pa().proplist_free(props);
    if (!c->ctx_) return std::string("cannot create context");
    pa().context_set_state_callback(c->ctx_, &PulseClient::context_state_cb, c.get());
    if (pa().context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return c->last_error();
    if (pa().threaded_mainloop_start(c->loop_) < 0) return std::string("cannot start main loop");
    std::unique_lock l(c->m_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pa_context_state_t st;
        c->ctx_changed_ = false;
        {
            l.unlock();
            LoopLock ll(c->loop_);
            st = pa().context_get_state(c->ctx_);
            l.lock();
        }
        if (st == PA_CONTEXT_READY) break;
        if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            l.unlock();
            LoopLock ll(c->loop_);
            return c->last_error();
        }
        if (!c->cv_.wait_until(l, deadline, [&] { return c->ctx_changed_; }))
            return std::string("connection timed out");
    }
    return c;
}

PulseClient::~PulseClient() {
    if (loop_) {
        {
            LoopLock ll(loop_);
            on_data_ = nullptr;
            on_error_ = nullptr;
            if (stream_) {
                pa().stream_set_state_callback(stream_, nullptr, nullptr);
                pa().stream_set_read_callback(stream_, nullptr, nullptr);
                pa().stream_disconnect(stream_);
                pa().stream_unref(stream_);
                stream_ = nullptr;
            }
            if (ctx_) {
                pa().context_set_state_callback(ctx_, nullptr, nullptr);
                pa().context_disconnect(ctx_);
            }
        }
        pa().threaded_mainloop_stop(loop_);
        if (ctx_) pa().context_unref(ctx_);
        pa().threaded_mainloop_free(loop_);
    }
}

std::optional<std::string> PulseClient::finish_op(pa_operation* op, bool& done, const char* timeout_text) {
    bool ok;
    {
        std::unique_lock l(m_);
        ok = cv_.wait_for(l, timeout_, [&] { return done || failed_.load(); }) && done;
    }
    LoopLock ll(loop_);
    if (!ok) pa().operation_cancel(op);
    pa().operation_unref(op);
    if (!ok) return failed_ ? last_error() : std::string(timeout_text);
    return std::nullopt;
}

Expected<PulseServerInfo> PulseClient::server_info() {
    struct R {
        OpWait w;
        PulseServerInfo info;
    } r{{&m_, &cv_}, {}};
    pa_operation* op;
    {
        LoopLock ll(loop_);
        op = pa().context_get_server_info(
            ctx_,
            [](pa_context*, const pa_server_info* i, void* p) {
                auto* r = static_cast<R*>(p);
                if (i) {
                    r->info.default_sink = i->default_sink_name ? i->default_sink_name : "";
                    r->info.default_source = i->default_source_name ? i->default_source_name : "";
                }
                r->w.finish();
            },
            &r);
        if (!op) return last_error();
    }
    if (auto e = finish_op(op, r.w.done, "server info timed out")) return *e;
    return r.info;
}

Expected<std::vector<PulseSourceInfo>> PulseClient::sources() {
    struct R {
        OpWait w;
        std::vector<PulseSourceInfo> list;
    } r{{&m_, &cv_}, {}};
    pa_operation* op;
    {
        LoopLock ll(loop_);
        op = pa().context_get_source_info_list(
            ctx_,
            [](pa_context*, const pa_source_info* i, int eol, void* p) {
                auto* r = static_cast<R*>(p);
                if (eol) {
                    r->w.finish();
                    return;
                }
                if (i) r->list.push_back(to_info(i));
            },
            &r);
        if (!op) return last_error();
    }
    if (auto e = finish_op(op, r.w.done, "source list timed out")) return *e;
    return r.list;
}

Expected<PulseSourceInfo> PulseClient::source(const std::string& name) {
    struct R {
        OpWait w;
        std::optional<PulseSourceInfo> info;
        std::string err;
    } r{{&m_, &cv_}, {}, {}};
    pa_operation* op;
    {
        LoopLock ll(loop_);
        op = pa().context_get_source_info_by_name(
            ctx_, name.c_str(),
            [](pa_context* c, const pa_source_info* i, int eol, void* p) {
                auto* r = static_cast<R*>(p);
                if (eol) {
                    if (eol < 0 && !r->info) r->err = pa().strerror(pa().context_errno(c));
                    r->w.finish();
                    return;
                }
                if (i && !r->info) r->info = to_info(i);
            },
            &r);
        if (!op) return last_error();
    }
    if (auto e = finish_op(op, r.w.done, "source info timed out")) return *e;
    if (!r.info) return r.err.empty() ? std::string("No such entity") : r.err;
    return *r.info;
}

Expected<PulseSourceInfo> PulseClient::sink_monitor(const std::string& sink_name) {
    struct R {
        OpWait w;
        std::optional<std::string> monitor;
        std::string err;
    } r{{&m_, &cv_}, {}, {}};
    pa_operation* op;
    {
        LoopLock ll(loop_);
        op = pa().context_get_sink_info_by_name(
            ctx_, sink_name.c_str(),
            [](pa_context* c, const pa_sink_info* i, int eol, void* p) {
                auto* r = static_cast<R*>(p);
                if (eol) {
                    if (eol < 0 && !r->monitor) r->err = pa().strerror(pa().context_errno(c));
                    r->w.finish();
                    return;
                }
                if (i && i->monitor_source_name && !r->monitor) r->monitor = i->monitor_source_name;
            },
            &r);
        if (!op) return last_error();
    }
    {
        if (auto e = finish_op(op, r.w.done, "sink info timed out")) return *e;
    }
    if (!r.monitor) return r.err.empty() ? std::string("No such entity") : r.err;
    return source(*r.monitor);
}

std::optional<std::string> PulseClient::open_record(const std::string& stream_name, const std::string& source,
                                                    const pa_sample_spec& spec, size_t fragment_bytes, DataFn on_data,
                                                    ErrorFn on_error) {
    {
        LoopLock ll(loop_);
        if (stream_) return std::string("stream already open");
        on_data_ = std::move(on_data);
        on_error_ = std::move(on_error);
        stream_ = pa().stream_new(ctx_, stream_name.c_str(), &spec, nullptr);
        if (!stream_) return last_error();
        pa().stream_set_state_callback(stream_, &PulseClient::stream_state_cb, this);
        pa().stream_set_read_callback(stream_, &PulseClient::stream_read_cb, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(fragment_bytes);
        auto flags =
            pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                              PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
        if (pa().stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return last_error();
    }
    std::unique_lock l(m_);
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        pa_stream_state_t st;
        stream_changed_ = false;
        l.unlock();
        {
            LoopLock ll(loop_);
            st = pa().stream_get_state(stream_);
            if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) return last_error();
        }
        l.lock();
        if (st == PA_STREAM_READY) return std::nullopt;
        if (!cv_.wait_until(l, deadline, [&] { return stream_changed_; }))
            return std::string("stream connect timed out");
    }
}

std::optional<std::string> PulseClient::start() {
    OpWait w{&m_, &cv_};
    struct R {
        OpWait* w;
        int success = 0;
    } r{&w};
    pa_operation* op;
    {
        LoopLock ll(loop_);
        if (!stream_) return std::string("no stream");
        op = pa().stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* p) {
                auto* r = static_cast<R*>(p);
                r->success = success;
                r->w->finish();
            },
            &r);
        if (!op) return last_error();
    }
    if (auto e = finish_op(op, w.done, "uncork timed out")) return *e;
    if (!r.success) return last_error();
    return std::nullopt;
}

}  // namespace wyk::recap
