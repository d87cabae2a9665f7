/*
 * Turns the controller's command requests into changes on the shared DataContext. Each command
 * action runs through Serve, which fetches the current event's request, runs a work lambda and
 * then answers either "OK" or an error text built from the action's prefix and the exception. The
 * helpers check before they change anything: stopped modulations, finite in-range values and names
 * without NUL are verified first, and the results are committed by swap or set afterwards.
 * SetFigRef accumulates mode references in m_ref_modes, which ResetFigRef and Enable empty.
 * StartRec and StopRec drive the loop recorders before they update the recording flags on the EDC
 * data. AdmitEnable guards the Enable transition, and Enable then clears the references and
 * answers its request.
 */
#include "m1/fyrctr/commands/actionsCtr.hpp"

#include "bex/bexException.hpp"
#include "quor/eventsStd.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "koprt/helper.hpp"
#include "kop/logger.hpp"
#include "koprt/smEvent.hpp"
#include "m1/fyrcore/recorder.hpp"
#include "m1/fyrctr/commands/fyrCtrEvents.hpp"
#include "m1/fyrctr/shared/referenceReach.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <span>
#include <typeinfo>

namespace m1::fyrctr {

namespace {

// Room for a cause that names a file as long as the system allows.
constexpr std::size_t MAX_ERROR_TEXT = 5000;

// The frame every command action shares: find the request of event class E,
// do the work, answer "OK", or answer the prefix and the cause.
template <class E, class Work>
void Serve(stagr::Context* context, const char* action, const std::string& prefix, Work&& work) {
    M1_LOG_ENTRY(GetLogger());
    // GetCurrentEvent yields null when the current event is not an E. No request then exists to
    // answer, so the action only logs and returns.
    const E* event = kop::GetCurrentEvent<E>(context);
    if (event == nullptr) {
        LOG4CPLUS_ERROR(GetLogger(), action << " event has no associated request!");
        return;
    }
    const auto& request = event->GetRequest();
    // Any std::exception thrown by work becomes the answer. Exceptions not derived from
    // std::exception are not caught here and leave the frame.
    try {
        work(request);
    } catch (const std::exception& e) {
        // The cause may quote what the request carried, of any length.
        const std::string text = kop::Helper::Excerpt(prefix + e.what(), MAX_ERROR_TEXT);
        // For example, prefix "Error loading data: " and what() "Unknown data type: abc" give
        // "Error loading data: Unknown data type: abc", passed through Excerpt with the
        // MAX_ERROR_TEXT bound.
        LOG4CPLUS_ERROR(GetLogger(), text);
        request.SetException(telvar::M1Exception(text));
        // Returning here skips the OK reply, so each request gets one answer only.
        return;
    }
    // Reached only when work returned without throwing.
    request.SetReplyValue("OK");
}

// The payload's object; a request built without one gets the defaults.
template <class T>
const T& Payload(const std::shared_ptr<T>& payload) {
    // EMPTY is one default-constructed T per type, shared by every call for that T, so the
    // returned reference stays valid after the call.
    static const T EMPTY;
    return payload ? *payload : EMPTY;
}

// Being [[noreturn]], it can close an if/else chain without a return or value after it.
[[noreturn]] void ThrowUnknownData(const std::string& id) {
    KOP_THROW("Unknown data type: " + kop::Helper::Excerpt(id));
}

// A save writes only files named "...-<id>.fits" or "rec-<id>.fits": a NUL
// would cut the name where the system reads it, and the file written would
// be whatever the name before it says, any file the controller may replace.
void RequireWholeName(const std::string& id, const std::string& name) {
    // Names without NUL pass without any further check.
    if (name.find('\0') == std::string::npos) return;
    // The name comes from the request, so it is quoted through Excerpt.
    KOP_THROW("File name <" + kop::Helper::Excerpt(name) + "> for " + id + " holds a NUL character.");
}

void RequireStopped(const m1::fyrcore::Modulation& modulation) {
    // Callers run this before any table changes, so a playing modulation refuses the whole
    // command.
    if (modulation.IsPlaying()) KOP_THROW("Modulation " + modulation.GetName() + " is playing.");
}

// One read of the file for every table, checked before any of them changes.
void LoadModulations(DataContext& data, const std::string& id, const std::string& file,
                     std::initializer_list<m1::fyrcore::Modulation*> targets) {
    // Every target is checked first. With the two P modulations, a playing second one refuses the
    // load before the file is read.
    for (const auto* modulation : targets) RequireStopped(*modulation);
    // The caller must pass at least one target. The table is read and sized through the first
    // target only, and the same vector and row count are then set on every target.
    const m1::fyrcore::Modulation& first = **targets.begin();
    // The row count passed to SetLoaded is whatever rows holds after ReadTable returns.
    int rows = -1;
    const std::vector<float> table = first.ReadTable(file, rows);
    const auto size = static_cast<std::size_t>(first.GetSampleSize());
    // Values are checked against the peaks DataContext gives beside this id. The lambda names a
    // failing index; with a sample size of 4, index 9 is reported as row 2, column 1.
    RequireInReach(table, size, data.PeaksBeside(id), [&](std::size_t i) {
        return first.GetName() + " (" + file + "): index " + std::to_string(i) + " (row " + std::to_string(i / size) +
               ", column " + std::to_string(i % size) + ")";
    });
    // Reached only after the read and the check both succeeded, so a failure leaves every target
    // as it was.
    for (auto* modulation : targets) modulation->SetLoaded(file, table, rows);
}

// Index expansion: into a copy, so that a bad index or value leaves `out` as
// it was. A value that is not a finite number would reach every actuator.
void Expand(const telvar::IndexValues& values, int n, const char* what, std::map<int, float>& out) {
    // The copy starts from the current contents of out, so new values merge over entries already
    // there.
    std::map<int, float> expanded = out;
    for (const auto& entry : values) {
        if (!entry) KOP_THROW(std::string(what) + " missing in the request.");
        const int index = entry->getIndex();
        // The finiteness check comes before the range check, so an entry with a bad index and a
        // NaN value is reported for its value.
        if (!std::isfinite(entry->getValue())) {
            KOP_THROW(std::string(what) + " " + std::to_string(index) + ": the value " +
                      std::to_string(entry->getValue()) + " is not a finite number.");
        }
        // The -1 broadcast applies only to a lone entry. With n=3 and [{-1, 0.5}], indices 0, 1
        // and 2 all get 0.5. Inside a longer list, -1 fails the range check below.
        if (index == -1 && values.size() == 1) {
            for (int i = 0; i < n; ++i) expanded[i] = entry->getValue();
            break;
        }
        if (index < 0 || index >= n) {
            KOP_THROW(std::string(what) + ": " + std::to_string(index) + " our of range [0.." + std::to_string(n - 1) +
                      "].");
        }
        // A repeated index overwrites its earlier value, so the last one wins.
        expanded[index] = entry->getValue();
    }
    // The swap commits only after every entry has passed.
    out.swap(expanded);
}

// Applies `operation` to the modulations that `type` selects.
void SelectModulations(DataContext& data, const std::string& type,
                       const std::function<void(m1::fyrcore::Modulation&)>& operation) {
    // ID_ALL selects every group below.
    const bool all = type == ID_ALL;
    std::vector<m1::fyrcore::Modulation*> selected;
    // P selects both the EDC and the FDC modulation.
    if (all || type == ID_MODULATION_P) {
        selected.push_back(&data.ModulationPEdc());
        selected.push_back(&data.ModulationPFdc());
    }
    if (all || type == ID_MODULATION_S) selected.push_back(&data.ModulationSFdc());
    if (all || type == ID_MODULATION_G) selected.push_back(&data.ModulationGFdc());
    if (all || type == ID_MODULATION_PACT) selected.push_back(&data.ModulationPactEdc());
    // An unmatched type throws before the operation touches anything.
    if (selected.empty()) KOP_THROW("Unknown modulation type: " + kop::Helper::Excerpt(type));
    // The operation runs in selection order. If it throws partway, the modulations already handled
    // keep their change.
    for (auto* modulation : selected) operation(*modulation);
}

double SteadySeconds() {
    // The steady clock's epoch is unspecified, so the value is only meaningful when compared with
    // another reading. For example, 1,500,000,000 ns gives 1.5 s.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1e9;
}

}  // namespace

// Registers the group under NAME and keeps references to app and data, which must outlive this
// object.
ActionsCtr::ActionsCtr(quor::app::Application& app, DataContext& data)
    : quor::app::ActionGroup(NAME), m_app(app), m_data(data) {
    M1_LOG_ENTRY(GetLogger());
}

ActionsCtr::~ActionsCtr() { M1_LOG_ENTRY(GetLogger()); }

void ActionsCtr::Initialize() { M1_LOG_ENTRY(GetLogger()); }

void ActionsCtr::Configure(const std::vector<std::string>&) { M1_LOG_ENTRY(GetLogger()); }

std::string ActionsCtr::GetRecFilename(const std::string& id, const std::string& name) {
    M1_LOG_ENTRY(GetLogger());
    // With id "abc", an empty name gives "rec-abc." + ID_FITS, and name "dir/run" gives
    // "dir/run-abc." + ID_FITS.
    return (name.empty() ? "rec-" : name + "-") + id + "." + ID_FITS;
}

std::string ActionsCtr::GetModFilename(const std::string& id, const std::string& name) {
    M1_LOG_ENTRY(GetLogger());
    // Built like GetRecFilename but with "mod-" when the name is empty.
    return (name.empty() ? "mod-" : name + "-") + id + "." + ID_FITS;
}

void ActionsCtr::LoadData(stagr::Context* context) {
    Serve<FyrCtrEvents::LoadData>(context, "LoadData", "Error loading data: ", [this](const auto& request) {
        const telvar::DataInfo& info = Payload(request.GetRequestPayload());
        const std::string& id = info.getId();
        const std::string& file = info.getFilename();
        // The ids are compared in order, and the first match picks the target. The file text is
        // passed on unchanged.
        if (id == ID_SIM_ES_MEAS) {
            m_data.SimEsMeas().Load(file);
        } else if (id == ID_SIM_PACT_MEAS) {
            m_data.SimPactMeas().Load(file);
        } else if (id == ID_OFFSET_PACT) {
            m_data.LoadOffsetFile(id, file);
        } else if (id == ID_MODULATION_P) {
            // One P file feeds both the EDC and the FDC modulation through a single read.
            LoadModulations(m_data, id, file, {&m_data.ModulationPEdc(), &m_data.ModulationPFdc()});
        } else if (id == ID_MODULATION_S) {
            LoadModulations(m_data, id, file, {&m_data.ModulationSFdc()});
        } else if (id == ID_MODULATION_G) {
            LoadModulations(m_data, id, file, {&m_data.ModulationGFdc()});
        } else if (id == ID_MODULATION_PACT) {
            LoadModulations(m_data, id, file, {&m_data.ModulationPactEdc()});
        } else if (id == ID_OFFSET_P || id == ID_OFFSET_S || id == ID_OFFSET_G) {
            // As "offset-pact": every buffer of the offset.
            m_data.LoadOffsetFile(id, file);
        } else {
            // Throws, so the request is answered with "Error loading data: Unknown data type: …".
            ThrowUnknownData(id);
        }
    });
}

void ActionsCtr::SaveData(stagr::Context* context) {
    Serve<FyrCtrEvents::SaveData>(context, "SaveData", "Error saving data: ", [this](const auto& request) {
        const telvar::DataInfo& info = Payload(request.GetRequestPayload());
        const std::string& id = info.getId();
        const std::string& name = info.getFilename();
        // This becomes true once any writer has run. It decides whether the id was recognised.
        bool matched = false;
        const auto save = [&](const std::string& file, const std::function<void(const std::string&)>& writer) {
            // The name, not the composed file, is checked, because the name is the only part taken
            // from the request. The check runs before each writer.
            RequireWholeName(id, name);
            writer(file);
            matched = true;
        };
        // ID_ALL writes every recording below but no table, because table compares the id only
        // with its own table_id.
        const auto recording = [&](const std::string& rec_id, const std::function<void(const std::string&)>& writer) {
            if (id == rec_id || id == ID_ALL) save(GetRecFilename(rec_id, name), writer);
        };
        // The writer holds rec by reference; it is called within this lambda while the recorders
        // are still alive.
        const auto recorder = [](const m1::fyrcore::Recorder& rec) {
            return [&rec](const std::string& file) { rec.Save(file); };
        };
        DataEdc& edc = m_data.Edc();
        // The indices 0 to 3 below decide which recorder goes to which id, so they depend on the
        // order RecordersFromCommand returns.
        const auto edc_recorders = edc.RecordersFromCommand();
        recording(ID_ES_P_MEAS, recorder(*edc_recorders[0]));
        recording(ID_ES_S_MEAS, recorder(*edc_recorders[1]));
        recording(ID_ES_G_MEAS, recorder(*edc_recorders[2]));
        recording(ID_PACT_REF, recorder(*edc_recorders[3]));
        recording(ID_MODES_IN, [&edc](const std::string& file) { edc.SaveModesIn(file); });
        recording(ID_MODES_OUT, [&edc](const std::string& file) { edc.SaveModesOut(file); });
        // For PDC, index 1 is saved as the modes-PDC recording and index 0 as the PACT
        // measurement.
        const auto pdc_recorders = m_data.Pdc().RecordersFromCommand();
        recording(ID_MODES_FDC, recorder(m_data.Fdc().RecorderFromCommand()));
        recording(ID_MODES_PDC, recorder(*pdc_recorders[1]));
        recording(ID_PACT_MEAS, recorder(*pdc_recorders[0]));

        // Tables match their exact id only and take the "mod-" prefix.
        const auto table = [&](const std::string& table_id, const std::function<void(const std::string&)>& writer) {
            if (id == table_id) save(GetModFilename(table_id, name), writer);
        };
        const auto modulation = [](m1::fyrcore::Modulation& mod) {
            return [&mod](const std::string& file) {
                // Refused: the table's assertion would answer OK with no file.
                RequireStopped(mod);
                mod.Save(file);
            };
        };
        // Offset buffers are saved without any playing check.
        const auto buffer = [](m1::fyrcore::DoubleBuffer& buf) {
            return [&buf](const std::string& file) { buf.Save(file); };
        };
        table(ID_MODULATION_PACT, modulation(m_data.ModulationPactEdc()));
        table(ID_MODULATION_P, modulation(m_data.ModulationPEdc()));
        table(ID_MODULATION_S, modulation(m_data.ModulationSFdc()));
        table(ID_MODULATION_G, modulation(m_data.ModulationGFdc()));
        table(ID_OFFSET_P, buffer(m_data.OffsetPEdc()));
        table(ID_OFFSET_S, buffer(m_data.OffsetSFdc()));
        table(ID_OFFSET_G, buffer(m_data.OffsetGFdc()));
        table(ID_OFFSET_PACT, buffer(m_data.OffsetPactEdc()));

        // When a writer throws during ID_ALL, the files written before it remain, and the error is
        // answered.
        if (!matched) ThrowUnknownData(id);
    });
}

void ActionsCtr::StartRec(bool loopback, int decimation) {
    M1_LOG_ENTRY(GetLogger());
    // Below 0 a recorder would keep no row while the command answers OK:
    // taken as 0, every call, as a modulation plays it.
    decimation = std::max(0, decimation);
    DataEdc& edc = m_data.Edc();
    // The EDC recorders start first, then the FDC and the two PDC ones.
    for (m1::fyrcore::Recorder* recorder : edc.RecordersFromCommand()) recorder->Start(loopback, decimation);
    const auto pdc_recorders = m_data.Pdc().RecordersFromCommand();
    for (m1::fyrcore::Recorder* recorder : {&m_data.Fdc().RecorderFromCommand(), pdc_recorders[0], pdc_recorders[1]}) {
        recorder->Start(loopback, decimation);
    }
    // The flags are set only after every Start returned. If a Start throws, the flags keep their
    // old values.
    edc.SetRecordingFromCommand(true, loopback, decimation);
}

void ActionsCtr::StopRec() {
    M1_LOG_ENTRY(GetLogger());
    DataEdc& edc = m_data.Edc();
    for (m1::fyrcore::Recorder* recorder : edc.RecordersFromCommand()) recorder->Stop();
    const auto pdc_recorders = m_data.Pdc().RecordersFromCommand();
    for (m1::fyrcore::Recorder* recorder : {&m_data.Fdc().RecorderFromCommand(), pdc_recorders[0], pdc_recorders[1]}) {
        recorder->Stop();
    }
    // Clearing the flags also resets loopback to false and decimation to 0.
    edc.SetRecordingFromCommand(false, false, 0);
}

void ActionsCtr::StartRec(stagr::Context* context) {
    Serve<FyrCtrEvents::StartRec>(context, "StartRec", "Error starting recoding: ", [this](const auto& request) {
        // A request without a payload starts recording with the defaults of a default-constructed
        // StartRecInfo.
        const telvar::StartRecInfo& info = Payload(request.GetRequestPayload());
        StartRec(info.getLoopback(), info.getDecimation());
    });
}

void ActionsCtr::StopRec(stagr::Context* context) {
    // The request payload is ignored.
    Serve<FyrCtrEvents::StopRec>(context, "StopRec", "Error stopping recoding: ", [this](const auto&) { StopRec(); });
}

void ActionsCtr::StartMod(stagr::Context* context) {
    Serve<FyrCtrEvents::StartMod>(context, "StartMod", "Error starting modulation: ", [this](const auto& request) {
        const telvar::StartModInfo& info = Payload(request.GetRequestPayload());
        // A table without samples warns and stays idle.
        SelectModulations(m_data, info.getType(), [&info](m1::fyrcore::Modulation& modulation) {
            modulation.Start(info.getLoopback(), info.getDecimation());
        });
        // Recording starts only after every selected modulation has started. An unknown type
        // throws earlier, so no recording starts.
        if (info.getRecord()) StartRec(info.getRec_loopback(), info.getRec_decimation());
    });
}

void ActionsCtr::StopMod(stagr::Context* context) {
    Serve<FyrCtrEvents::StopMod>(context, "StopMod", "Error stopping modulation: ", [this](const auto& request) {
        const telvar::StopModInfo& info = Payload(request.GetRequestPayload());
        SelectModulations(m_data, info.getType(), [](m1::fyrcore::Modulation& modulation) { modulation.Stop(); });
        // Recording stops only after Stop has run on every selected modulation.
        if (info.getStop_rec()) StopRec();
    });
}

// There is no request to answer here, so errors are only logged. A throw skips the remaining
// modulations and StopRec.
void ActionsCtr::StopModRec(stagr::Context*) {
    M1_LOG_ENTRY(GetLogger());
    try {
        for (m1::fyrcore::Modulation* modulation :
             {&m_data.ModulationPEdc(), &m_data.ModulationPFdc(), &m_data.ModulationSFdc(), &m_data.ModulationGFdc(),
              &m_data.ModulationPactEdc()}) {
            modulation->Stop();
        }
        StopRec();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(GetLogger(), "Error while stopping Modulation/Recording: " << e.what());
    }
}

void ActionsCtr::SetFigRef(stagr::Context* context) {
    Serve<FyrCtrEvents::SetFigRef>(context, "SetFigRef", "Error setting mode value(s): ", [this](const auto& request) {
        const telvar::FigRef& ref = Payload(request.GetRequestPayload());
        const std::string& type = ref.getType();
        // Only these two types are accepted; anything else throws before any change.
        if (type != ID_FIG_REF && type != ID_FIG_REF_EXT) {
            KOP_THROW("Unsupported type: " + kop::Helper::Excerpt(type) + " (supported: '" + ID_FIG_REF + "', 'ext').");
        }
        const telvar::IndexValues& values = ref.getValues();
        LOG4CPLUS_DEBUG(GetLogger(), "SetFigRef Type: " << type << " Enable FeedForward: " << ref.getFeed_forward()
                                                         << " Num. modes: " << values.size());
        // Everything is computed before anything changes.
        std::map<int, float> ref_modes = m_ref_modes;
        // The request is merged into the copy with bound m_num_pact, so earlier modes persist
        // unless overwritten.
        Expand(values, m_data.GetConfig().m_num_pact, "Mode index", ref_modes);
        if (type == ID_FIG_REF_EXT) {
            // The vector given to FigRef comes through ComputeExt2Modes from the merged map, not
            // from the map itself.
            const std::vector<float> modes = m_data.ComputeExt2Modes(m_data.ComputeExt2Modes(ref_modes));
            // Finite values can still overflow through EXT2MODES.
            RequireInReach(modes, modes.size(), {}, [](std::size_t i) {
                return "Mode index " + std::to_string(i) + " (through " + ID_MAT_EXT2MODES + ")";
            });
            // The map is committed only after the computed modes passed the check.
            m_ref_modes.swap(ref_modes);
            // On the ext path the merged map is published as ext modes, and the computed vector as
            // the mode reference.
            m_data.UpdateDbAsync(KEY_MON_REF_EXT_MODES, m_ref_modes);
            m_data.FigRef().Set(modes);
            m_data.UpdateDbAsync<float>(KEY_MON_REF_MODES, modes);
        } else {
            // Each value is checked alone as a one-element span, and the lambda names its mode
            // index.
            for (const auto& [mode, value] : ref_modes) {
                RequireInReach(std::span<const float>(&value, 1), 1, {},
                               [mode = mode](std::size_t) { return "Mode index " + std::to_string(mode); });
            }
            // The map is committed after every mode passed.
            m_ref_modes.swap(ref_modes);
            m_data.FigRef().Set(m_ref_modes);
            m_data.UpdateDbAsync(KEY_MON_REF_MODES, m_ref_modes);
        }
        // Feed forward and the set-point time are applied on both paths, only after the references
        // are set.
        m_data.Edc().SetFeedForwardFromCommand(ref.getFeed_forward());
        m_data.SetLastSetpointFromCommand(SteadySeconds());
    });
}

void ActionsCtr::ResetFigRef(stagr::Context* context) {
    Serve<FyrCtrEvents::ResetFigRef>(context, "ResetFigRef", "Error resetting mode(s) to zero: ",
                                     [this](const auto&) {
                                         // Every mode's reference back to zero, as a set point.
                                         m_ref_modes.clear();
                                         // FigRef gets m_num_pact zeros while the published map is
                                         // empty. The request's type is not used.
                                         m_data.FigRef().Set(std::vector<float>(
                                             static_cast<std::size_t>(m_data.GetConfig().m_num_pact), 0.0F));
                                         m_data.UpdateDbAsync(KEY_MON_REF_MODES, m_ref_modes);
                                         // Records the reset as a set point in steady-clock
                                         // seconds.
                                         m_data.SetLastSetpointFromCommand(SteadySeconds());
                                     });
}

void ActionsCtr::CopyOffsetValues(const telvar::IndexValues& values, int n, std::map<int, float>& out) {
    M1_LOG_ENTRY(GetLogger());
    // Adds the "Offset index" label to Expand's messages.
    Expand(values, n, "Offset index", out);
}

void ActionsCtr::SetFigOffset(stagr::Context* context) {
    Serve<FyrCtrEvents::SetFigOffset>(context, "SetFigOffset", "Error setting offset(s): ", [this](const auto& request) {
        const telvar::FigOffset& offset = Payload(request.GetRequestPayload());
        const std::string& type = offset.getType();
        const int num_es = m_data.GetConfig().m_num_es;
        const int num_pact = m_data.GetConfig().m_num_pact;
        // Row holds references to ids, keys and value vectors. The rows array lives only within
        // this lambda.
        struct Row {
            const std::string& id;
            int n;
            void (DataContext::*set)(const std::map<int, float>&);
            const std::string& key;
            const std::vector<float>& values;
        };
        // P, S and G offsets span num_es positions, and PACT spans num_pact.
        const Row rows[] = {
            {ID_OFFSET_P, num_es, &DataContext::SetOffsetP, KEY_MON_OFFSET_P, m_data.OffsetPValuesForCommand()},
            {ID_OFFSET_S, num_es, &DataContext::SetOffsetS, KEY_MON_OFFSET_S, m_data.OffsetSValuesForCommand()},
            {ID_OFFSET_G, num_es, &DataContext::SetOffsetG, KEY_MON_OFFSET_G, m_data.OffsetGValuesForCommand()},
            {ID_OFFSET_PACT, num_pact, &DataContext::SetOffsetPact, KEY_MON_OFFSET_PACT, m_data.OffsetPactValuesForCommand()},
        };
        for (const Row& row : rows) {
            // The first row whose id equals the type is applied.
            if (type != row.id) continue;
            std::map<int, float> out;  // expanded aside: a bad index changes nothing
            CopyOffsetValues(offset.getValues(), row.n, out);
            (m_data.*row.set)(out);
            // Publishes the vector reference taken when rows was built.
            m_data.UpdateDbAsync<float>(row.key, row.values);
            return;
        }
        // Reached only when no row matched.
        KOP_THROW("Unknown offset type: " + kop::Helper::Excerpt(type));
    });
}

bool ActionsCtr::AdmitEnable(const kop::AnyEvent& event) {
    M1_LOG_ENTRY(GetLogger());
    // Checked before the chart leaves Ready: once it enters Operational the
    // loops start and write references, and the state says Operational.
    try {
        // After a failed Init the configuration may name what was never
        // loaded: the loops would run on the old data while GetConfig shows
        // the new.
        if (const std::string& failure = m_data.ReloadFailureForCommand(); !failure.empty()) {
            KOP_THROW("the last Init failed (Init must succeed first): " + failure);
        }
        // Any exception CheckLoopFiles throws refuses Enable in the same way.
        m_data.CheckLoopFiles();
    } catch (const std::exception& e) {
        const std::string text = std::string("Enable refused: ") + e.what();
        LOG4CPLUS_ERROR(GetLogger(), text);
        // The request is answered only when the event is exactly EventsStd::Enable, since typeid
        // matches no derived type. Otherwise the refusal is only logged.
        if (typeid(event) == typeid(EventsStd::Enable)) {
            static_cast<const EventsStd::Enable&>(event).GetRequest().SetException(telvar::M1Exception(text));
        }
        // Returning false keeps the chart in its state.
        return false;
    }
    return true;
}

void ActionsCtr::Enable(stagr::Context* context) {
    M1_LOG_ENTRY(GetLogger());
    // The accumulated references are emptied and published as empty before the OK answer. FigRef
    // itself is not reset here.
    m_ref_modes.clear();
    m_data.UpdateDbAsync(KEY_MON_REF_MODES, m_ref_modes);
    if (const auto* event = kop::GetCurrentEvent<EventsStd::Enable>(context); event != nullptr) {
        event->GetRequest().SetReplyValue("OK");
    } else {
        LOG4CPLUS_ERROR(GetLogger(), "Enable event has no associated request!");
    }
}

}  // namespace m1::fyrctr
