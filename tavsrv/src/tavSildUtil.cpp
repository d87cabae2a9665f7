/*
 * Helpers for the online database. They normalise URIs to the "tav.sild" scheme and pull brace
 * references out of formulas. They derive configuration URIs from the global prefix and store or
 * remove configurations through RedisConfigStore. They also build and publish messages over the
 * default Redis connection, serialise a child tracing span context, and report cyclic formulas by
 * throwing.
 */
#include "tavsrv/tavSildUtil.hpp"

#include "tav/config/tavConfigClient.hpp"
#include "tav/sild/redisConnection.hpp"
#include "tav/sild/redisKeys.hpp"
#include "tavsrv/redisConfigStore.hpp"

#include <chrono>

namespace orv::sild {

// Wall-clock nanoseconds since the epoch. The value is not monotonic and can jump when the system
// clock is adjusted.
std::int64_t TavSildUtil::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The first element is the normalised sild URI and the second the input as given. Non-sild or
// path-less URIs throw, just as MakeSildUri does.
std::pair<orv::bex::Uri, orv::bex::Uri> TavSildUtil::ResolveUri(const network::uri& uri) {
    return {MakeSildUri(uri), uri};
}

orv::bex::Uri TavSildUtil::MakeSildUri(const network::uri& uri) {
    if (uri.scheme() != "tav.sild")
        SILD_THROW_IN("MakeSildUri", TavSildException, "Not an online-database URI: " + uri.string());
    std::string path;
    const std::string raw = uri.path();
    std::size_t pos = 0;
    // Splits on '/' and drops empty segments, so "//a///b/" becomes "/a/b".
    while (pos < raw.size()) {
        auto next = raw.find('/', pos);
        if (next == std::string::npos) next = raw.size();
        if (next > pos) path += "/" + raw.substr(pos, next - pos);
        pos = next + 1;
    }
    // A path made only of slashes, or an empty path, leaves nothing after splitting.
    if (path.empty()) SILD_THROW_IN("MakeSildUri", TavSildException, "Online-database URI without a path: " + uri.string());
    return orv::bex::Uri("tav.sild:" + path);
}

orv::bex::Uri TavSildUtil::MakeSildUriFromPath(const std::string& path) {
    // rfind('/', 0) == 0 tests for a leading slash, so "a/b" becomes "/a/b" before MakeSildUri
    // normalises it.
    return MakeSildUri(orv::bex::Uri("tav.sild:" + (path.rfind('/', 0) == 0 ? path : "/" + path)));
}

std::vector<std::string> TavSildUtil::FindDependencies(const std::string& formula) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    // Each "{name}" yields name, in order, with duplicates kept. Text outside braces is ignored,
    // including a stray '}'. "{x}+{y}" gives ["x","y"], and "{a{b}" gives "a{b" because only the
    // closing brace is searched for.
    while ((pos = formula.find('{', pos)) != std::string::npos) {
        const auto close = formula.find('}', pos + 1);
        if (close == std::string::npos)
            SILD_THROW_IN("FindDependencies", TavSildException, "Ill formed formula (unclosed brace): " + formula);
        if (close == pos + 1)
            SILD_THROW_IN("FindDependencies", TavSildException, "Ill formed formula (empty reference): " + formula);
        names.push_back(formula.substr(pos + 1, close - pos - 1));
        pos = close + 1;
    }
    return names;
}

orv::bex::Uri TavSildUtil::ConfigUriOf(const network::uri& lookupUri) {
    // Only the path of the lookup URI is appended to the prefix; its scheme and authority are
    // dropped.
    return orv::bex::Uri(TavSildGlobal::GetGlobalFactory().GetTargetConfigDataPointsUriPrefixInternal() +
                         lookupUri.path());
}

std::shared_ptr<orv::config::classes::TavSildDataPointInfo> TavSildUtil::CreateDataPointConfiguration(
    const network::uri& uri, const std::shared_ptr<orv::config::TavDataPointMetadataBase>& metadata,
    const TavSildDpCreateContext& context, log4cplus::Logger& logger) {
    // A null metadata pointer throws before anything is stored.
    if (!metadata) SILD_THROW_IN("CreateDataPointConfiguration", TavSildException, "No metadata for " + uri.string());
    const auto configUri = ConfigUriOf(uri);
    LOG4CPLUS_TRACE(logger, "Storing configuration " << configUri.string() << " of data point uri: " << uri.string());
    // The store is keyed by the path of the config URI alone.
    return RedisConfigStore::PutDataPointInfo(configUri.path(), *metadata, context);
}

void TavSildUtil::RemoveDataPointConfiguration(const network::uri& uri, log4cplus::Logger& logger) {
    const auto configUri = ConfigUriOf(uri);
    LOG4CPLUS_TRACE(logger, "Removing configuration " << configUri.string() << " of data point uri: " << uri.string());
    RedisConfigStore::RemoveConfig(configUri.path());
}

std::string TavSildUtil::ConstructGeneralMessage(std::int64_t timestamp, const std::string& uri) {
    // Produces {"event":"created","timestamp":N,"uri":"..."}, with the timestamp as a bare number.
    return "{\"event\":\"created\",\"timestamp\":" + std::to_string(timestamp) + ",\"uri\":\"" + uri + "\"}";
}

std::string TavSildUtil::ConstructDataLocationKey(const std::string& serverAlias, const std::string& uuid) {
    // For example, alias "srv" and uuid "u1" give "srv:u1".
    return serverAlias + ":" + uuid;
}

void TavSildUtil::PublishMessage(const std::string& channel, std::string_view message, log4cplus::Logger& logger) {
    LOG4CPLUS_TRACE(logger, "Publishing " << message.size() << " bytes on " << channel);
    // Commands the write deferred (the value itself) travel in this exchange.
    DefaultConnection().Command({"PUBLISH", channel, std::string(message)});
}

void TavSildUtil::PublishMessage(TavSildSubscriptionChannel::ChannelType channel, std::string_view message,
                                 log4cplus::Logger& logger) {
    // GENERAL maps to the shared general channel. Any other channel type maps to "sild:channel:"
    // plus its numeric value, so 3 gives "sild:channel:3".
    const std::string name =
        channel == TavSildSubscriptionChannel::GENERAL ? redis_keys::GeneralChannel() : "sild:channel:" + std::to_string(channel);
    PublishMessage(name, message, logger);
}

std::string TavSildUtil::CreateChildSpanContextIfActiveSpan(const std::string& component,
                                                            const std::string& operationName, const std::string& path,
                                                            opentelemetry::trace::SpanKind) {
    namespace tracing = orv::bex::util::tracing;
    std::string result;
    // The span kind is ignored. An empty string is returned unless both a tracer and an active
    // span exist.
    const auto tracer = opentelemetry::trace::Provider::GetTracerProvider()->GetTracer(component, "", "");
    const auto current = tracing::ScopeManagerFactory::getScopeManager().GetCurrentSpan();
    if (tracer && current) {
        const std::string spanName = operationName + "(" + path + ")";
        // The child span is started, serialised and ended at once, so only its context travels on
        // to the caller.
        auto span = tracing::startSpan(component, spanName, false);
        result = tracing::serializeSpan(span);
        span->End();
    }
    return result;
}

void TavSildUtil::ReportCycle(const orv::bex::Uri& uri, log4cplus::Logger& logger) {
    LOG4CPLUS_ERROR(logger, "Data point: " << uri.string() << " contains cyclic dependencies in formula ");
    // Logs, then always throws, so this method never returns normally. The reported method name is
    // DetectCyclicDependencies.
    SILD_THROW_IN("DetectCyclicDependencies", TavSildCyclicDependencyException, uri.string());
}

}  // namespace orv::sild
