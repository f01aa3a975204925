# Fixed loopback ports of the sandbox beyond those the deployment compiles into kestrova;
# used by tools/sandbox and by its tests.
set(KESTROVA_SANDBOX_CUPS_PORT 18631 CACHE STRING "Sandbox private CUPS scheduler port")
set(KESTROVA_SANDBOX_RAW_PRINTER_PORT 19100 CACHE STRING "Sandbox raw TCP receipt printer port")
