#pragma once
// The printer list as the settings window keeps it, in the encrypted "printers.dat".
// (Filled in by the printer settings change.)
