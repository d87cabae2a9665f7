/*
 * Provides a small tracing layer. It keeps one process-wide tracer provider behind a mutex, a
 * current span for each thread, and span creation with random hex ids. The default provider hands
 * out null tracers, while EnabledTracerProvider hands out named ones. startSpan continues the
 * current span's trace id or starts a new trace, and Scope objects save and restore the current
 * span. Ending a span calls the listener set through SetSpanEndListener, at most once per span.
 */
#include "bex/tracing.hpp"

#include <iomanip>
#include <mutex>
#include <random>
#include <sstream>

namespace opentelemetry::trace {

namespace {
// Function-local statics are created on first use, so they are ready even when called from another
// unit's static initialisation.
std::mutex& ProviderMutex() {
    static std::mutex m;
    return m;
}
nostd::shared_ptr<TracerProvider>& InstalledProvider() {
    static nostd::shared_ptr<TracerProvider> provider = std::make_shared<TracerProvider>();
    return provider;
}
}  // namespace

Span::Span(std::string name, std::string traceId, std::string spanId)
    : m_name(std::move(name)), m_trace_id(std::move(traceId)), m_span_id(std::move(spanId)) {}

nostd::shared_ptr<Tracer> TracerProvider::GetTracer(std::string_view, std::string_view, std::string_view) {
    return nullptr;
}

nostd::shared_ptr<Tracer> EnabledTracerProvider::GetTracer(std::string_view name, std::string_view,
                                                           std::string_view) {
    return std::make_shared<Tracer>(std::string(name));
}

nostd::shared_ptr<TracerProvider> Provider::GetTracerProvider() {
    std::lock_guard lock(ProviderMutex());
    return InstalledProvider();
}

void Provider::SetTracerProvider(nostd::shared_ptr<TracerProvider> provider) {
    std::lock_guard lock(ProviderMutex());
    // Null is replaced by a fresh default provider, so GetTracerProvider never returns null.
    InstalledProvider() = provider ? std::move(provider) : std::make_shared<TracerProvider>();
}

}  // namespace opentelemetry::trace

namespace orv::bex::util::tracing {

namespace {

// Each thread has its own current span, so a span activated or scoped on one thread never affects
// another.
thread_local SpanPtr currentSpan;

std::mutex& ListenerMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const opentelemetry::trace::Span&)>& Listener() {
    static std::function<void(const opentelemetry::trace::Span&)> listener;
    return listener;
}

std::string RandomHex(std::size_t bytes) {
    // There is one engine per thread, seeded once, so no lock is needed. Each byte keeps the low 8
    // bits of a 64-bit draw; for example, 16 bytes give a 32-character id.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::ostringstream os;
    os << std::hex << std::setfill('0');
    for (std::size_t i = 0; i < bytes; ++i) os << std::setw(2) << static_cast<unsigned>(engine() & 0xffU);
    return os.str();
}

}  // namespace

SpanPtr ScopeManager::GetCurrentSpan() const { return currentSpan; }

// Takes the previous current span and installs the new one, and the destructor puts the previous
// one back. Nested scopes on a thread therefore restore correctly only if they end in reverse
// order.
ScopeManager::Scope::Scope(SpanPtr span) : m_previous(std::move(currentSpan)) { currentSpan = std::move(span); }

ScopeManager::Scope::~Scope() { currentSpan = std::move(m_previous); }

ScopeManager& ScopeManagerFactory::getScopeManager() {
    static ScopeManager manager;
    return manager;
}

SpanPtr startSpan(std::string_view, std::string_view spanName, bool activate) {
    // With no current span, a new 16-byte trace id is drawn. The span id is always a fresh 8-byte
    // id of 16 hex characters. If activate is true, the span becomes current with nothing saved to
    // restore the one before it.
    const auto traceId = currentSpan ? currentSpan->TraceId() : RandomHex(16);
    auto span = std::make_shared<opentelemetry::trace::Span>(std::string(spanName), traceId, RandomHex(8));
    if (activate) currentSpan = span;
    return span;
}

std::string serializeSpan(const SpanPtr& span) {
    if (!span) return {};
    // A 32-hex trace id and a 16-hex span id give a 55-character text, with a fixed leading 00 and
    // trailing 01. A null span gives an empty string.
    return "00-" + span->TraceId() + "-" + span->SpanId() + "-01";
}

void SetSpanEndListener(std::function<void(const opentelemetry::trace::Span&)> listener) {
    std::lock_guard lock(ListenerMutex());
    Listener() = std::move(listener);
}

}  // namespace orv::bex::util::tracing

namespace opentelemetry::trace {

void Span::End() {
    // m_ended makes a second End call do nothing, so the listener sees each span once.
    if (m_ended) return;
    m_ended = true;
    std::function<void(const Span&)> listener;
    {
        std::lock_guard lock(orv::bex::util::tracing::ListenerMutex());
        // The listener is copied under the lock and called after the lock is released, so the
        // listener may call SetSpanEndListener itself without deadlocking.
        listener = orv::bex::util::tracing::Listener();
    }
    if (listener) listener(*this);
}

}  // namespace opentelemetry::trace
