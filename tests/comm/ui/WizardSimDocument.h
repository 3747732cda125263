#pragma once
// A document for whole-wizard runs against the simulators: hands in one real instrument entry and
// counts how the wizard gives it back.

#include "comm/ConnectionParams.h"
#include "comm/InstConnected.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionFinishPage.h"

class SimDocument : public IAddInstDocument
{
public:
    explicit SimDocument(CInstConnected &e) : entry(e) {}
    IAddInstConnection *NewInstrument() override { return &wizardEntry; }
    void DiscardInstrument(IAddInstConnection *) override { ++discards; }
    void AcceptInstrument(IAddInstConnection *, const ConnectionParamsType &r) override
    {
        ++accepts;
        record = r;
    }
    CInstConnected &entry;
    CWizardInstrument wizardEntry {entry};
    int discards = 0, accepts = 0;
    ConnectionParamsType record;
};
