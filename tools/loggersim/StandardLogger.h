#pragma once
// The logger the simulator program serves unless told otherwise: a logger as a user meets it,
// with its set-up, its live table and its memory in agreement, and sessions already recorded.

#include <QString>

namespace LoggerSim {

class CLoggerSim;

enum class StandardModel {
    Current, // a two-channel current logger
    Power,   // a voltage and current logger that also captures waveforms (harmonics)
};

// The model named on the command line ("current", "power"); false for any other name.
bool StandardModelFromName(const QString &name, StandardModel &model);

// Serial number, model id and the number of sessions of the dressed logger.
inline constexpr unsigned kStandardSerial = 0x00012345;
// The serial string of its USB descriptor: the logger's serial text (number 74565, year and
// month letters A, plant code Dv), the name the USB list and the identified logger share.
inline constexpr const char *kStandardUsbSerial = "74565AADv";
unsigned StandardModelId(StandardModel model);
inline constexpr int kStandardSessions = 3;

// Gives the simulator that logger: identity, set-up and configuration blocks, a memory of
// recorded sessions ending before its clock (set to the PC's time), a live table of the same
// channels and, for the power model, a waveform capture. A recording the program starts and
// stops on it becomes one more stored session, of the live values it served meanwhile. Another serial number makes another
// logger of the same kind (the one behind the dongle, so that it is not the USB one again).
void DressAsStandardLogger(CLoggerSim &sim, StandardModel model, unsigned serial = kStandardSerial);

} // namespace LoggerSim
