// Takes the documentation's screenshots of the Windows shell: the main window and the
// printer settings window with two saved printers, each written as a 24-bit BMP into the
// folder given as the only argument (bmp_to_png.py turns them into PNG files).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "settings/printer_settings_file.h"
#include "shell_driver.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Copies the window's whole screen rectangle, frame and caption included, straight from the screen
// device context, so whatever is drawn there on screen at that moment is what the file shows.
bool writeBitmap(HWND window, const std::wstring& path)
{
    RECT bounds{};
    GetWindowRect(window, &bounds);
    // For example, a window spanning left 0 to right 640 gives a width of 640 pixels.
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, bounds.left, bounds.top, SRCCOPY);
    // The previous object is selected back first because GetDIBits requires that the bitmap not be
    // selected into any device context.
    SelectObject(memory, previous);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as BMP files store rows
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, and (303 + 3)
    // & ~3 rounds that up to 304.
    const int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    // GetDIBits converts the device bitmap into the 24-bit, bottom-up layout the header describes,
    // which is the layout written to the file.
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // Pixels follow the two headers directly, since a 24-bit image carries no palette: 14 + 40 =
    // 54 bytes in.
    file.bfOffBits = sizeof file + sizeof info;
    // For example, 100 rows of stride 304 make 30400 pixel bytes, so the file is 30454 bytes.
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr) return false;
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    return std::fclose(out) == 0;
}

SavedPrinter printer(std::u16string name, std::u16string key, std::u16string destination, std::uint32_t port,
                     PrinterTransport transport, int copies)
{
    SavedPrinter saved;
    saved.name = std::move(name);
    saved.apiKey = std::move(key);
    saved.destination = std::move(destination);
    saved.port = port;
    saved.transport = transport;
    saved.copies = copies;
    return saved;
}

// Returns 0 only when all three bitmaps were written, and 1 at the first window that does not
// appear or the first file that cannot be written.
int takeScreenshots(const std::wstring& folder)
{
    PrivateAppData appData;
    // The two printers are saved before the shell process starts, so they are in place when the
    // shell is launched.
    savePrinterSettings({printer(u"Front counter", u"front|P1|k", u"127.0.0.1", 9100, PrinterTransport::Network, 1),
                         printer(u"Kitchen", u"kitchen|P2|k", u"Kitchen Printer", 0, PrinterTransport::Shared, 2)},
                        nullptr);
    ShellProcess shell;
    HWND main = shell.mainWindow();
    if (main == nullptr) return 1;
    // Moves the window to the screen origin without resizing it or changing its z-order.
    SetWindowPos(main, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Settled: the service has reported on its printers.
    waitUntil([&] { return windowText(GetDlgItem(main, 1006)) == L"API: Not connected"; });
    // Waits until the print status has left its starting text.
    waitUntil([&] { return windowText(GetDlgItem(main, 1005)) != L"Print: Starting..."; });
    // Forces an immediate repaint of the window and all its children, because the capture reads
    // pixels from the screen rather than asking the window to draw.
    RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    if (!writeBitmap(main, folder + L"\\windows-main-window.bmp")) return 1;

    click(main, 1004);
    HWND prompt = shell.waitForWindow(L"KestrovaCodePrompt", L"Printer Settings");
    if (prompt == nullptr) return 1;
    if (!writeBitmap(prompt, folder + L"\\windows-pin-prompt.bmp")) return 1;
    // The code is typed into the prompt's control 1 and then confirmed with OK.
    typeText(GetDlgItem(prompt, 1), L"6294");
    click(prompt, IDOK);
    HWND settings = shell.waitForWindow(L"KestrovaNativePrinterSettings", L"Printer Settings");
    if (settings == nullptr) return 1;
    // Setting the selection with LB_SETCURSEL sends no LBN_SELCHANGE notification, so the
    // notification is posted by hand; the wait then holds until control 103 shows the first saved
    // printer's name.
    SendMessageW(GetDlgItem(settings, 100), LB_SETCURSEL, 0, 0);
    PostMessageW(settings, WM_COMMAND, MAKEWPARAM(100, LBN_SELCHANGE), 0);
    waitUntil([&] { return windowText(GetDlgItem(settings, 103)) == L"Front counter"; });
    RedrawWindow(settings, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    return writeBitmap(settings, folder + L"\\windows-printer-settings.bmp") ? 0 : 1;
}

}  // namespace

// Exits with 2 on a wrong argument count and otherwise with the result of takeScreenshots.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: kestrova_win32_screenshots FOLDER\n", stderr);
        return 2;
    }
    // Without a window manager on the display, Wine draws captions and frames only for the
    // windows it does not hand to one; the setting is undone afterwards.
    constexpr wchar_t kX11Driver[] = L"Software\\Wine\\X11 Driver";
    // The data size is in bytes and includes the terminator: the 2 wide characters of L"N" take 4
    // bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, kX11Driver, L"Managed", REG_SZ, L"N", 2 * sizeof(wchar_t));
    int result = takeScreenshots(argv[1]);
    // The value is removed whatever takeScreenshots returned.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kX11Driver, L"Managed");
    return result;
}
