#pragma once
#include "util/ui/FileDialogs.h"

#include <QString>

// The open or save dialog of the suite's instrument configuration files (".qdc"), started
// in the suite's shared folder for them. 1 with the chosen full path in path, 2 when the
// user cancels.
int BrowseConfigFile(QString &path, bool open);
