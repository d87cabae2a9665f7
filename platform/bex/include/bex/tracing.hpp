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

enum class SpanKind { kInternal, kServer, kClient, kProducer, kConsumer };

class Span {
public:
    Span(std::string name, std::string traceId, std::string spanId);
    const std::string& Name() const { return name_; }
    const std::string& TraceId() const { return traceId_; }
    const std::string& SpanId() const { return spanId_; }
    bool IsEnded() const { return ended_; }
    void End();

private:
    std::string name_;
    std::string traceId_;
    std::string spanId_;
    bool ended_ = false;
};

class Tracer {
public:
    explicit Tracer(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

private:
    std::string name_;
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
        SpanPtr previous_;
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
