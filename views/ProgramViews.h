#pragma once
// The right-hand views the program's start-up hands the main frame.

#include "app/MainFrame.h"

class CTsxDoc;

// Makes each slot's view; slots whose view is not here yet get the frame's empty view.
ViewFactory MakeProgramViewFactory(CTsxDoc &doc);
