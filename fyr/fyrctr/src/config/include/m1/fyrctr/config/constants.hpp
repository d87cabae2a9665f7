/*
 * Names shared across the controller: identifiers of data sets, buffers and recorders, the matrix
 * names used when loading and reporting matrix files, and the monitoring keys the loops write
 * relative to the online-database writer's prefix. Being inline const strings, each name has a
 * single object program-wide, however many files include this header.
 */
#pragma once

#include <string>

namespace m1::fyrctr {

// Data identifiers: LoadData/SaveData sets, buffer and recorder names.
inline const std::string ID_ES_P_MEAS = "es-p-meas";
// One of three ES measurement sets, P, S and G, matching the three blocks of m_num_es values that
// Config::m_num_es_values counts.
inline const std::string ID_ES_S_MEAS = "es-s-meas";
inline const std::string ID_ES_G_MEAS = "es-g-meas";
inline const std::string ID_PACT_MEAS = "pact-meas";
inline const std::string ID_PACT_REF = "pact-ref";
inline const std::string ID_FIG_REF = "fig-ref";
inline const std::string ID_FIG_REF_EXT = "fig-ref-ext";
inline const std::string ID_MODES_IN = "modes-in";
inline const std::string ID_MODES_OUT = "modes-out";
inline const std::string ID_MODULATION_P = "modulation-p";
inline const std::string ID_MODULATION_S = "modulation-s";
inline const std::string ID_MODULATION_G = "modulation-g";
inline const std::string ID_MODULATION_PACT = "modulation-pact";
inline const std::string ID_OFFSET_P = "offset-p";
inline const std::string ID_OFFSET_S = "offset-s";
inline const std::string ID_OFFSET_G = "offset-g";
inline const std::string ID_OFFSET_PACT = "offset-pact";
inline const std::string ID_SIM_ES_MEAS = "sim-es-meas";
inline const std::string ID_SIM_PACT_MEAS = "sim-pact-meas";
inline const std::string ID_ALL = "all";
inline const std::string ID_FITS = "fits";
inline const std::string ID_MODES_PDC = "modes-pdc";
inline const std::string ID_MODES_FDC = "modes-fdc";
inline const std::string ID_IN_PLANE_COMPENSATION = "in-plane-compensation";
inline const std::string ID_LUT_CORRECTIONS = "lut-corrections";

// Matrix identifiers: the names under which matrix files are loaded and reported.
inline const std::string ID_MAT_P2EDC = "P2EDC";
// The matrix names shown are all upper case and the data identifiers all lower case. No name in
// one list equals a name in the other, so a set name cannot be mistaken for a matrix name.
inline const std::string ID_MAT_PACT2MODES = "PACT2MODES";
inline const std::string ID_MAT_MODES2PACT = "MODES2PACT";
inline const std::string ID_MAT_EXT2MODES = "EXT2MODES";
inline const std::string ID_MAT_T1 = "T1";
inline const std::string ID_MAT_T2 = "T2";
inline const std::string ID_MAT_T3 = "T3";
inline const std::string ID_MAT_SG2P = "SG2P";
inline const std::string ID_MAT_PSG2FDC = "PSG2FDC";
inline const std::string ID_MAT_PACT2PDC = "PACT2PDC";
inline const std::string ID_MAT_LUT = "LUT";
inline const std::string ID_PID_FILTERS = "PID-FILTERS";

// Monitoring keys, relative to the online-database writer's prefix.
inline const std::string KEY_MON_EDC_CYCLE_TIME = "mon/edc/cycle_time";
// The cycle time has both a max and a min point; the workers time has only a max point.
inline const std::string KEY_MON_EDC_MAX_CYCLE_TIME = "mon/edc/max_cycle_time";
inline const std::string KEY_MON_EDC_MIN_CYCLE_TIME = "mon/edc/min_cycle_time";
inline const std::string KEY_MON_EDC_READ_MEAS_TIME = "mon/edc/read_meas_time";
inline const std::string KEY_MON_EDC_WORKERS_TIME = "mon/edc/workers_time";
inline const std::string KEY_MON_EDC_MAX_WORKERS_TIME = "mon/edc/max_workers_time";
// The point's string ends in combine_time, while the constant's name says COMBINED. Readers of the
// database see the string.
inline const std::string KEY_MON_EDC_COMBINED_TIME = "mon/edc/combine_time";
inline const std::string KEY_MON_EDC_WRITE_TIME = "mon/edc/write_time";
inline const std::string KEY_MON_EDC_UPDATE_TIME = "mon/edc/update_time";
inline const std::string KEY_MON_EDC_WAIT_MEAS_TIME = "mon/edc/wait_meas_time";
inline const std::string KEY_MON_EDC_WAIT_SYNC_TIME = "mon/edc/wait_sync_time";
inline const std::string KEY_MON_EDC_SLOW_CYCLES = "mon/edc/slow_cycles";
inline const std::string KEY_MON_EDC_MISSED_SAMPLES = "mon/edc/missed_samples";
inline const std::string KEY_MON_EDC_MEAS_TIMEOUTS = "mon/edc/meas_timeouts";
inline const std::string KEY_MON_EDC_SYNC_TIMEOUTS = "mon/edc/sync_timeouts";
inline const std::string KEY_MON_EDC_SAMPLE_NR_MOD_PACT = "mon/edc/sample_nr_mod_pact";
inline const std::string KEY_MON_EDC_SAMPLE_NR_MOD_P = "mon/edc/sample_nr_mod_p";
inline const std::string KEY_MON_EDC_DEBUG_INFO = "mon/edc/debug_info";

// The PDC and FDC loops publish the same four wait and timeout points as the EDC loop, under their
// own mon/pdc/ and mon/fdc/ prefixes.
inline const std::string KEY_MON_PDC_CYCLE_TIME = "mon/pdc/cycle_time";
inline const std::string KEY_MON_PDC_WAIT_MEAS_TIME = "mon/pdc/wait_meas_time";
inline const std::string KEY_MON_PDC_WAIT_SYNC_TIME = "mon/pdc/wait_sync_time";
inline const std::string KEY_MON_PDC_MEAS_TIMEOUTS = "mon/pdc/meas_timeouts";
inline const std::string KEY_MON_PDC_SYNC_TIMEOUTS = "mon/pdc/sync_timeouts";

inline const std::string KEY_MON_FDC_CYCLE_TIME = "mon/fdc/cycle_time";
inline const std::string KEY_MON_FDC_WAIT_MEAS_TIME = "mon/fdc/wait_meas_time";
inline const std::string KEY_MON_FDC_WAIT_SYNC_TIME = "mon/fdc/wait_sync_time";
inline const std::string KEY_MON_FDC_MEAS_TIMEOUTS = "mon/fdc/meas_timeouts";
inline const std::string KEY_MON_FDC_SYNC_TIMEOUTS = "mon/fdc/sync_timeouts";
// Kept under "mon/edc/" beside the EDC loop's modulation sample numbers.
inline const std::string KEY_MON_FDC_SAMPLE_NR_MOD = "mon/edc/sample_nr_mod";

// The LUT loop has a single monitoring point, its cycle time.
inline const std::string KEY_MON_LUT_CYCLE_TIME = "mon/lut/cycle_time";

inline const std::string KEY_MON_TARGET_VAR_CLIPPED = "mon/target_var/clipped";
inline const std::string KEY_MON_TARGET_VAR_LAST_SETPOINT = "mon/target_var/last_setpoint";
inline const std::string KEY_MON_TARGET_VAR_SHAPE_APPLIED = "mon/target_var/shape_applied";
inline const std::string KEY_MON_TARGET_VAR_SHAPE_ERROR = "mon/target_var/shape_error";

// The offset points for P, S and G are named piston, shear and gap, while pact keeps its short
// name, so the constant names and the point names differ.
inline const std::string KEY_MON_OFFSET_P = "mon/offset/piston";
inline const std::string KEY_MON_OFFSET_S = "mon/offset/shear";
inline const std::string KEY_MON_OFFSET_G = "mon/offset/gap";
inline const std::string KEY_MON_OFFSET_PACT = "mon/offset/pact";

inline const std::string KEY_MON_REF_MODES = "mon/ref/modes";
inline const std::string KEY_MON_REF_EXT_MODES = "mon/ref/ext_modes";

}  // namespace m1::fyrctr
