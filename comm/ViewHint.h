#pragma once
// What the document tells its views when something changed. The numbers are the ones the
// views have always switched on; keep them.

class CInstConnected;
class CRecSession;

enum class ViewHint : int {
    SessionListChanged = 5,
    ColorsChanged = 7,
    SessionClosed = 8,
    ShowSession = 9,
    ShowInstrumentStatus = 10,
    OptionsChanged = 11,
    InstrumentsChanged = 12,
    SelectSavedSessions = 13,
    SelectRealtime = 14,
};

// The object a hint is about; unused members stay null / zero.
struct ViewHintPayload
{
    CInstConnected *instrument = nullptr;
    CRecSession *session = nullptr;
    int id = 0;
};
