#pragma once

// No-op tracing layer: spans carry names and identifiers so that a write can
// hand its context on, but nothing is exported anywhere.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace opentelemetry {

namespace nostd {
template <typename T>
using shared_ptr = std::shared_ptr<T>;
}  // namespace nostd

namespace trace {

enum class SpanKind { INTERNAL, SERVER, CLIENT, PRODUCER, CONSUMER };

class Span {
public:
    Span(std::string name, std::string traceId, std::string spanId);
    const std::string& Name() const { return m_name; }
    const std::string& TraceId() const { return m_trace_id; }
    const std::string& SpanId() const { return m_span_id; }
    bool IsEnded() const { return m_ended; }
    void End();

private:
    std::string m_name;
    std::string m_trace_id;
    std::string m_span_id;
    bool m_ended = false;
};

class Tracer {
public:
    explicit Tracer(std::string name) : m_name(std::move(name)) {}
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

// Hands out tracers; the default one gives none, so tracing stays off until a
// provider is installed.
class TracerProvider {
public:
    virtual ~TracerProvider() = default;
    virtual nostd::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version,
                                                std::string_view schemaUrl);
};

// A provider that gives a tracer for every name.
class EnabledTracerProvider : public TracerProvider {
public:
    nostd::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version,
                                        std::string_view schemaUrl) override;
};

class Provider {
public:
    static nostd::shared_ptr<TracerProvider> GetTracerProvider();
    static void SetTracerProvider(nostd::shared_ptr<TracerProvider> provider);
};

}  // namespace trace
}  // namespace opentelemetry

namespace orv::bex::util::tracing {

using SpanPtr = opentelemetry::nostd::shared_ptr<opentelemetry::trace::Span>;

// The current span of the calling thread.
class ScopeManager {
public:
    SpanPtr GetCurrentSpan() const;

    // Makes a span current on this thread for the life of the scope.
    class Scope {
    public:
        explicit Scope(SpanPtr span);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SpanPtr m_previous;
    };
};

class ScopeManagerFactory {
public:
    static ScopeManager& getScopeManager();
};

// A new span, child of the thread's current span when there is one; made
// current too when activate is true (the caller then ends it with a Scope).
SpanPtr startSpan(std::string_view component, std::string_view spanName, bool activate);

// The span's context as "00-<trace id>-<span id>-01"; empty for no span.
std::string serializeSpan(const SpanPtr& span);

// Called with every span that ends; for diagnostics and tests.
void SetSpanEndListener(std::function<void(const opentelemetry::trace::Span&)> listener);

}  // namespace orv::bex::util::tracing
