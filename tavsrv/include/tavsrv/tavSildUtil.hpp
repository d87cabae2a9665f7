#pragma once

#include "bex/tracing.hpp"
#include "bex/uri.hpp"
#include "tav/config/tavConfigClient.hpp"
#include "tav/sild/sildTypes.hpp"
#include "tavbase/exceptions.hpp"
#include "tavsrv/mdSild.hpp"
#include "tavsrv/tavSildDataPointInfo.hpp"
#include "tavsrv/tavSildGlobal.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::config {
class TavDataPointMetadataBase;
}

namespace orv::sild {

// Raises E built with the arguments, recording the given function name.
#define SILD_THROW_IN(function, E, ...) \
    throw ::error::orv::details::CreateExceptionObject<E>(__FILE__, __LINE__, function __VA_OPT__(, ) __VA_ARGS__)

class TavSildUtil {
public:
    // Nanoseconds since the Unix epoch.
    static std::int64_t Now();

    // The lookup URI (normalised) and the stored URI (as given).
    static std::pair<orv::bex::Uri, orv::bex::Uri> ResolveUri(const network::uri& uri);

    // "tav.sild:" + the path with empty segments and a trailing slash
    // removed; raises TavSildException for a URI of another scheme or
    // without a path.
    static orv::bex::Uri MakeSildUri(const network::uri& uri);

    // The online-database URI of a data point named by its path.
    static orv::bex::Uri MakeSildUriFromPath(const std::string& path);

    // Names of the points a formula refers to, in formula order; a reference
    // is a path in braces ("{/a/b} + 2 * {/a/c}"). Raises TavSildException
    // for an unclosed brace or an empty reference.
    static std::vector<std::string> FindDependencies(const std::string& formula);

    // The configuration URI of a data point: the records prefix + its path.
    static orv::bex::Uri ConfigUriOf(const network::uri& lookupUri);

    // Stores the record of a new data point and returns it.
    static std::shared_ptr<orv::config::classes::TavSildDataPointInfo> CreateDataPointConfiguration(
        const network::uri& uri, const std::shared_ptr<orv::config::TavDataPointMetadataBase>& metadata,
        const TavSildDpCreateContext& context, log4cplus::Logger& logger);

    static void RemoveDataPointConfiguration(const network::uri& uri, log4cplus::Logger& logger);

    // Announcement of a new data point.
    static std::string ConstructGeneralMessage(std::int64_t timestamp, const std::string& uri);

    static std::string ConstructDataLocationKey(const std::string& serverAlias, const std::string& uuid);

    static void PublishMessage(const std::string& channel, std::string_view message, log4cplus::Logger& logger);
    static void PublishMessage(TavSildSubscriptionChannel::ChannelType channel, std::string_view message,
                               log4cplus::Logger& logger);

    // Serialised context of a child span of the current one, ended at once;
    // "" when nothing is being traced.
    static std::string CreateChildSpanContextIfActiveSpan(
        const std::string& component, const std::string& operationName, const std::string& path,
        opentelemetry::trace::SpanKind kind = opentelemetry::trace::SpanKind::CLIENT);

    // Raises TavSildCyclicDependencyException when a chain of formula
    // references leads back to uri, or runs into a loop of its own.
    template <typename T>
    static void DetectCyclicDependencies(const std::string& formula, const orv::bex::Uri& uri,
                                         log4cplus::Logger& logger, int depth);

private:
    template <typename T>
    static void DetectCyclicDependencies(const std::string& formula, const orv::bex::Uri& uri,
                                         log4cplus::Logger& logger, std::vector<std::string>& chain,
                                         std::set<std::string>& cleared);
    static void ReportCycle(const orv::bex::Uri& uri, log4cplus::Logger& logger);
};

template <typename T>
void TavSildUtil::DetectCyclicDependencies(const std::string& formula, const orv::bex::Uri& uri,
                                           log4cplus::Logger& logger, int) {
    std::vector<std::string> chain;
    std::set<std::string> cleared;
    DetectCyclicDependencies<T>(formula, uri, logger, chain, cleared);
}

// chain: paths of the referenced points being followed; cleared: points
// whose references were walked to the end without finding a cycle. Both keep
// the walk finite on any graph.
template <typename T>
void TavSildUtil::DetectCyclicDependencies(const std::string& formula, const orv::bex::Uri& uri,
                                           log4cplus::Logger& logger, std::vector<std::string>& chain,
                                           std::set<std::string>& cleared) {
    constexpr const char* FN = "DetectCyclicDependencies";
    LOG4CPLUS_TRACE(logger, "Finding formula dependencies for data point uri: " << uri.string());
    const auto names = FindDependencies(formula);
    LOG4CPLUS_TRACE(logger, "Transforming variables from formula to sild uris for data point uri: " << uri.string());
    std::vector<orv::bex::Uri> referenced;
    referenced.reserve(names.size());
    for (const auto& name : names) referenced.push_back(MakeSildUriFromPath(name));

    const std::string ownPath = uri.path();
    for (const auto& ref : referenced)
        if (ref.path() == ownPath) ReportCycle(uri, logger);

    for (const auto& ref : referenced) {
        const auto lookup = ResolveUri(ref).first;
        const std::string refPath = lookup.path();
        if (cleared.count(refPath) != 0) continue;
        for (const auto& onChain : chain)
            if (onChain == refPath) ReportCycle(uri, logger);

        const auto configUri = ConfigUriOf(lookup);
        LOG4CPLUS_TRACE(logger, "Retrieving configuration data  " << configUri.string()
                                                                   << " for data point uri: " << ref.string());
        std::shared_ptr<orv::config::TavDataPointMetadataBase> metadata;
        try {
            auto record = std::dynamic_pointer_cast<orv::config::classes::TavSildDataPointInfo>(
                orv::config::TavConfigClient::RetrieveConfig(configUri.string()));
            if (!record) {
                SILD_THROW_IN(FN, TavSildException,
                              "The configuration at " + configUri.string() + " is not a data point record");
            }
            const auto instanceName = record->get_metaDataInstanceName();
            LOG4CPLUS_TRACE(logger, "Retrieving metadata " << instanceName << " for data point uri: " << ref.string());
            metadata = orv::config::TavConfigClient::RetrieveMetadata(instanceName);
        } catch (const orv::config::TavPathNotFound&) {
            LOG4CPLUS_DEBUG(logger, "Data point uri:" << configUri.string() << " does not have configuration.");
            SILD_THROW_IN(FN, TavSildDpUndefinedException, configUri.string());
        } catch (const orv::config::TavConfigException& e) {
            const std::string line = std::string("Unexpected config exception occurred: ") + e.what();
            LOG4CPLUS_DEBUG(logger, line);
            SILD_THROW_IN(FN, TavSildException, line);
        } catch (const orv::bex::TimeoutException&) {
            const std::string line = "Timeout while trying to connect to config server and retrieving data point info for " +
                                     ref.string() + " .Check the config service settings";
            LOG4CPLUS_DEBUG(logger, line);
            SILD_THROW_IN(FN, TavSildTimeoutException, line);
        }

        const auto typed = std::dynamic_pointer_cast<orv::config::classes::meta::MdSild<T>>(metadata);
        if (!typed) continue;

        const auto depth = chain.size();
        try {
            const auto refFormula = typed->get_formula();
            if (!refFormula.empty()) {
                chain.push_back(refPath);
                DetectCyclicDependencies<T>(refFormula, uri, logger, chain, cleared);
                chain.pop_back();
            }
        } catch (const orv::config::TavPathNotFound&) {
            LOG4CPLUS_DEBUG(logger, "Data point uri:" << uri.string()
                                                      << " does not have formula. Skipping checking cyclic dependency.");
            chain.resize(depth);
        } catch (const orv::config::TavConfigException& e) {
            const std::string line = std::string("Unexpected config exception occurred: ") + e.what();
            LOG4CPLUS_DEBUG(logger, line);
            SILD_THROW_IN(FN, TavSildException, line);
        }
        cleared.insert(refPath);
    }
}

}  // namespace orv::sild
