#pragma once

#include "kop/configRule.hpp"
#include "kop/configTable.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "kop/logger.hpp"
#include "tav/configng/tavConfigDocument.hpp"

#include <exception>
#include <functional>
#include <log4cplus/loggingmacros.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kop {

// The program's configuration: at most one document, whose keys are
// "/"-separated paths such as cfg/edc/num_workers. Programs declare every key
// with its default (AddParam), then load a file over the defaults.
class Config {
public:
    Config() = default;
    virtual ~Config() = default;

    // T is std::string, int, bool or float. A part written name[i] selects
    // element i of the sequence name. Throws kop::Exception on every failure.
    template <typename T>
    T GetParam(const std::string& key) const;

    // Declares or overwrites one key; every part is taken literally. The
    // rule says which values the key takes; a loaded document and
    // SetParamFromText are held to it, and so is the default.
    template <typename T>
    void AddParam(const std::string& key, const T& value, ConfigRule rule = {});
    // Declares every key of the table, top to bottom, as AddParam does.
    void AddParams(std::span<const ConfigKey> table);

    // The text a key would hold once a pending load or SetParamFromText
    // is taken.
    using PendingValue = std::function<std::string(const std::string& key)>;
    // A check of keys whose values only work together (sizes that must add
    // up to a count, a name another key's file must hold). It throws
    // kop::Exception (Refuse) when they cannot; a load or a set it refuses
    // changes nothing.
    using CrossCheck = std::function<void(const PendingValue& value)>;
    void AddCrossCheck(CrossCheck check);
    // The int that a pending value of a key declared int holds, read as a
    // document's value is (100, 0x64, 1e2 and 100.0 alike); none when the
    // text holds no int, which the key's type check refuses.
    static std::optional<int> PendingInt(const std::string& text);
    // The cross checks of the framework's keys: the participant profile must
    // be one the QoS profile file holds (when the file is found), and
    // AddSildPrefixCheck. Call after the framework's keys are declared.
    void AddFrameworkChecks();
    // The online-database prefix with the module name must form data-point
    // addresses: under any other, not one of the program's values reaches
    // the online database.
    void AddSildPrefixCheck();
    // Throws kop::Exception: the key's value is refused, and what is allowed.
    [[noreturn]] static void Refuse(const std::string& key, const std::string& value, const std::string& allowed);

    // Writes into an existing key. Throws only when no document is held;
    // every other failure is logged at ERROR and the call returns.
    template <typename T>
    void SetParam(const std::string& key, const T& value);

    // Writes a value given as text into an existing key, read as the key's
    // present type as a document's plain value would be. Throws kop::Exception
    // naming the key and its type when the text does not fit, or the value
    // and what is allowed when the key's rule refuses it; the key then keeps
    // its value.
    void SetParamFromText(const std::string& key, const std::string& text);

    // Reads the YAML document found by kop::Helper::FindFile and replaces
    // the held one by the declared defaults with the file's values over
    // them (then ApplyOverLoaded): keys the file does not name hold their
    // defaults, whatever they held before. A value that does not fit its
    // declared type or its rule, a file that is missing or not YAML raises
    // kop::Exception naming the file and, where known, the line; the held
    // document is then unchanged. Once keys are declared, a key the file
    // sets that none declares is logged at WARN (ReportLogger).
    void LoadConfig(const std::string& fileName);

    // name[index] gives name and index; a part without brackets leaves both
    // as the caller preset them. Throws kop::Exception for malformed
    // brackets or an index that is not a non-negative int.
    static void SplitVectorStr(const std::string& part, std::string& name, int& index);

    // Merges the document into the held one, its values replacing existing
    // ones; makes it the held document when there is none.
    void MergeConfig(const orv::configng::TavConfigDocument& document);

    bool HasDocument() const { return m_document.has_value(); }
    const orv::configng::TavConfigDocument& GetDocument() const;

protected:
    // Where remarks about a loaded document go: the framework's logger
    // reports errors only, an application logs them as its own.
    virtual log4cplus::Logger ReportLogger() const { return GetLogger(); }
    // What a program sets over every document it loads, so that a reload
    // layers the values as the start did. LoadConfig calls it once the new
    // document is held, with the file's path; when it throws, the previous
    // document is held again.
    virtual void ApplyOverLoaded(const std::string& path) { (void)path; }

private:
    // Throws kop::Exception naming the key, the value and what is allowed
    // when the key's rule refuses the value (in the key's declared type).
    void CheckValue(const std::string& key, const orv::configng::TavConfigScalarValue& value) const;
    // Holds every declared value of a document about to be merged to its
    // rule, and warns of the keys no declaration names.
    void CheckLoaded(const orv::configng::TavConfigDocument& loaded) const;
    void CheckNode(const orv::configng::TavConfigNode& node, const std::string& path) const;
    // Logs at WARN that the key at path is no key of this program.
    void WarnUnknown(const orv::configng::TavConfigNode& node, const std::string& path) const;

    static std::vector<std::string> SplitKey(const std::string& key);
    // The node at key, walked from the root of the held document (or of
    // document); logs and throws for a key of fewer than two parts and for a
    // part that names no member.
    orv::configng::TavConfigNode FindNode(const std::string& key) const;
    orv::configng::TavConfigNode FindNode(const orv::configng::TavConfigDocument& document,
                                          const std::string& key) const;
    // Keeps value as the default of key, in declaration order.
    void KeepDefault(const std::string& key, const orv::configng::TavConfigScalarValue& value);
    // A document of its own (no node shared with the held one) holding
    // every declared key at its default.
    orv::configng::TavConfigDocument Defaults() const;
    [[noreturn]] void ThrowNoDocument(const char* function) const;

    std::optional<orv::configng::TavConfigDocument> m_document;
    // Runs the cross checks over the held values with those of pending.
    void CheckTogether(const PendingValue& pending) const;

    // Every declared key with its rule.
    std::map<std::string, ConfigRule> m_rules;
    // Every declared key with its default, in declaration order: a load
    // starts from them.
    std::vector<std::pair<std::string, orv::configng::TavConfigScalarValue>> m_defaults;
    std::vector<CrossCheck> m_cross_checks;
};

template <typename T>
T Config::GetParam(const std::string& key) const {
    M1_LOG_ENTRY(GetLogger());
    if (!m_document) ThrowNoDocument("GetParam");
    try {
        return FindNode(key).As<T>();
    } catch (const std::exception& e) {
        const std::string message = "Reading configuration parameter <" + Helper::Excerpt(key) + ">: " + e.what();
        LOG4CPLUS_ERROR(GetLogger(), message);
        KOP_THROW(message);
    }
}

template <typename T>
void Config::AddParam(const std::string& key, const T& value, ConfigRule rule) {
    M1_LOG_ENTRY(GetLogger());
    const std::vector<std::string> parts = SplitKey(key);
    if (parts.size() < 2) {
        const std::string message = "Key " + key + " has no root/leaf node(s).";
        LOG4CPLUS_ERROR(GetLogger(), message);
        KOP_THROW(message);
    }
    orv::configng::TavConfigMapBuilder builder;
    auto reference = builder[parts[0]];
    for (std::size_t i = 1; i < parts.size(); ++i) reference = reference[parts[i]];
    orv::configng::TavConfigNode node(orv::configng::TavConfigNodeKind::SCALAR);
    node.Assign<T>(value);
    if (!rule.Accepts(node.GetScalarValueImpl())) {
        KOP_THROW("The default of " + key + " is outside what the key allows: " + rule.Allowed());
    }
    m_rules[key] = std::move(rule);
    KeepDefault(key, node.GetScalarValueImpl());
    reference = std::move(node);

    if (m_document) {
        orv::configng::TavConfigDocument added;
        added.SetInstancesFromMap(builder);
        MergeConfig(added);
    } else {
        m_document.emplace();
        m_document->SetInstancesFromMap(builder);
    }

    const auto issues = m_document->Check();
    if (!issues.HasErrors() && !issues.HasWarnings()) return;
    for (const auto& issue : issues) LOG4CPLUS_ERROR(GetLogger(), "Config. issue: " << issue.GetMessage());
    const std::string message = "Error/warning while adding key " + key;
    LOG4CPLUS_ERROR(GetLogger(), message);
    KOP_THROW(message);
}

template <typename T>
void Config::SetParam(const std::string& key, const T& value) {
    M1_LOG_ENTRY(GetLogger());
    if (!m_document) ThrowNoDocument("SetParam");
    try {
        FindNode(key).Assign<T>(value);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(GetLogger(), "Writing configuration parameter <" << Helper::Excerpt(key) << ">: " << e.what());
    }
}

}  // namespace kop
