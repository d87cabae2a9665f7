#pragma once

#include "kop/config.hpp"

#include <string>
#include <vector>

namespace quor::app {

// An application's configuration: the document with its declared defaults,
// plus the command line and the logging set-up that the framework applies
// before the application starts.
class Config : public kop::Config {
public:
    explicit Config(const std::string& modname);
    ~Config() override;

    const std::string& GetModName() const { return m_modname; }

    // -c/--config FILE, -l/--log-level LEVEL, -h/--help, --version. Help and
    // version print their text and give false; an unknown or malformed option
    // throws kop::Exception with the usage.
    virtual bool ParseOptions(int argc, char** argv);
    // The level given on the command line replaces "cfg/log_level".
    virtual void ApplyCmdLineOptions();
    // log4cplus from the properties file (found through the resource path;
    // a missing file keeps the present set-up, with a warning), then the root
    // logger at "cfg/log_level" and the application's own logger following
    // it. An unknown level throws kop::Exception.
    virtual void ConfigureLogging(const std::string& propertiesFile);
    // Called with the keys about to change; throws kop::Exception to refuse.
    virtual void ValidateConfig(const std::vector<std::string>& keys, const kop::Config& config) const;

    // Element `index` of the blank-separated list at `key`, as int. Throws
    // kop::Exception when the list is shorter or the element is not a number.
    int GetValueFromList(const std::string& key, int index) const;

    // The document named with -c, empty when none was.
    const std::string& GetCmdLineConfigFile() const { return m_cmd_config_file; }

protected:
    // The application's own logger, named as the module.
    log4cplus::Logger ReportLogger() const override { return log4cplus::Logger::getInstance(m_modname); }
    // Over every loaded document, at start and at each reload: "cfg/filename"
    // names the file read (a reload reads it again), then the command line's
    // options.
    void ApplyOverLoaded(const std::string& path) override;

private:
    std::string m_modname;
    std::string m_cmd_config_file;
    std::string m_cmd_log_level;
};

}  // namespace quor::app
