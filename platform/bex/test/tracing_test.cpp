/*
 * Checks that a span started while another is current in a scope joins that span's trace, that
 * leaving the scope clears the current span, and that the global tracer provider gives no tracer
 * until one is set and again after it is reset to null.
 */
#include "bex/tracing.hpp"

#include <gtest/gtest.h>

namespace tracing = orv::bex::util::tracing;

TEST(Tracing, ChildSpanInheritsTraceOfCurrentSpan) {
    auto& scopes = tracing::ScopeManagerFactory::getScopeManager();
    EXPECT_FALSE(scopes.GetCurrentSpan());
    EXPECT_EQ(tracing::serializeSpan(nullptr), "");
    auto parent = tracing::startSpan("test", "outer", false);
    {
        tracing::ScopeManager::Scope scope(parent);
        EXPECT_EQ(scopes.GetCurrentSpan(), parent);
        auto child = tracing::startSpan("test", "inner", false);
        EXPECT_EQ(child->TraceId(), parent->TraceId());
        EXPECT_NE(child->SpanId(), parent->SpanId());
        // The text follows the traceparent layout: version 00, the trace id shared with the
        // parent, the child's own span id, then flags 01.
        EXPECT_EQ(tracing::serializeSpan(child), "00-" + parent->TraceId() + "-" + child->SpanId() + "-01");
    }
    EXPECT_FALSE(scopes.GetCurrentSpan());
}

TEST(Tracing, DefaultProviderGivesNoTracer) {
    using opentelemetry::trace::Provider;
    EXPECT_FALSE(Provider::GetTracerProvider()->GetTracer("c", "", ""));
    Provider::SetTracerProvider(std::make_shared<opentelemetry::trace::EnabledTracerProvider>());
    EXPECT_TRUE(Provider::GetTracerProvider()->GetTracer("c", "", ""));
    Provider::SetTracerProvider(nullptr);
    EXPECT_FALSE(Provider::GetTracerProvider()->GetTracer("c", "", ""));
}
