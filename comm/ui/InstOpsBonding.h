#pragma once
// Gives the operation dialogs their Bluetooth set-up step (operation 9).

#include "comm/InstOpsBonding.h"

class CInstOpsDlg;

// One tick of the Bluetooth set-up on this dialog; its state lives as long as the dialog.
// Every dialog of a CInstOpsDlgHost runs operation 9 with it unless the host was given another.
void InstOpsBondingStep(CInstOpsDlg &dlg);
