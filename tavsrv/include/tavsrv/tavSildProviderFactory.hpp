#pragma once

#include "bex/uri.hpp"
#include "tavsrv/tavSildDataPointProvider.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orv::sild {

// Process-wide source of data-point providers, built on first use.
class TavSildProviderFactory {
public:
    static TavSildProviderFactory& GetFactory();

    // The provider of the default data source.
    std::shared_ptr<TavSildDataPointProvider> GetRegularDataPointProviderInternal(const network::uri& uri);

    // The provider of the external server registered for the alias; raises
    // TavSildException for an alias without a server.
    std::shared_ptr<TavSildDataPointProvider> GetExternalDataPointProviderInternal(const std::string& serverAlias);

    // Replace the provider of the default data source or of an alias (an
    // empty pointer restores the Redis one); for tests.
    void SetRegularProvider(std::shared_ptr<TavSildDataPointProvider> provider);
    void SetExternalProvider(const std::string& serverAlias, std::shared_ptr<TavSildDataPointProvider> provider);

    ~TavSildProviderFactory();
    TavSildProviderFactory(const TavSildProviderFactory&) = delete;
    TavSildProviderFactory& operator=(const TavSildProviderFactory&) = delete;

private:
    TavSildProviderFactory() = default;

    std::recursive_mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<TavSildDataPointProvider>> integerKeyedProviders;
    std::map<std::string, std::shared_ptr<TavSildDataPointProvider>> namedProviders;
    std::shared_ptr<void> m_reserved1;
    std::shared_ptr<void> m_reserved2;
};

}  // namespace orv::sild
