#pragma once
// What the port layer shows on the screen, handed to its services at start-up: the wait
// cursor while a port opens, and the main window the identification tool is told of (and
// brought back to the front after it).

class CCommServices;

// Sets both on the services (which must not outlive the application object).
void InstallPortScreenHooks(CCommServices &services);
