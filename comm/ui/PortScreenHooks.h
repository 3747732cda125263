#pragma once
// What the port layer shows on the screen, installed by the program at start-up: the wait
// cursor while a port opens, and the main window the identification tool is told of (and
// brought back to the front after it).

// Installs both; Remove takes them away again (before the application object goes).
void InstallPortScreenHooks();
void RemovePortScreenHooks();
