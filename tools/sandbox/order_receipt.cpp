/*
 * Builds the ESC/POS byte string for one sandbox order ticket. It has a centred header with the
 * order number, a rule, four labelled two-column lines, and two to four menu items picked
 * arithmetically from the order number. A note, a right-aligned total and a feed with a partial
 * cut follow. The command strings are fixed constants joined with text. The helpers format money,
 * pad two texts across the 48-column line and print the placement time in local time.
 */
#include "order_receipt.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace kestrova::sandbox {

namespace {

// Width of one printed line in characters; rules and two-column lines are sized to it.
constexpr std::size_t kColumns = 48;

struct MenuItem {
    const char* name;
    int cents;
};

constexpr std::array<MenuItem, 8> kMenu = {{
    {"Margherita pizza", 950},
    {"Falafel wrap", 780},
    {"Caesar salad", 840},
    {"Chips, large", 390},
    {"Lemonade", 320},
    {"Tiramisu", 560},
    {"Soup of the day", 610},
    {"Sparkling water", 250},
}};

const std::string kInit = "\x1b@";
const std::string kBoldOn = "\x1b" "E\x01";
// Commands that end in a zero byte append it as a char, because a string literal would stop at it.
const std::string kBoldOff = std::string("\x1b" "E") + '\0';
const std::string kUnderlineOn = "\x1b-\x01";
const std::string kUnderlineOff = std::string("\x1b-") + '\0';
const std::string kDoubleSize = "\x1d!\x11";
const std::string kDoubleHeight = "\x1d!\x01";
const std::string kNormalSize = std::string("\x1d!") + '\0';
const std::string kLeft = std::string("\x1b" "a") + '\0';
const std::string kCenter = "\x1b" "a\x01";
const std::string kRight = "\x1b" "a\x02";
const std::string kFeedAndPartialCut = std::string("\x1dV\x42") + '\x03';

std::string money(int cents)
{
    char text[32];
    // 1234 cents gives 12.34.
    std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
    return text;
}

// Left text and right text on one line of kColumns characters.
std::string columns(const std::string& left, const std::string& right)
{
    const std::size_t used = left.size() + right.size();
    // If the two texts fill the line, one space is still kept and the line runs past 48
    // characters.
    const std::size_t gap = used < kColumns ? kColumns - used : 1;
    return left + std::string(gap, ' ') + right + "\n";
}

std::string clockTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, length);
}

}  // namespace

std::string orderReceipt(const OrderTicket& ticket)
{
    const std::string rule(kColumns, '-');
    std::string r = kInit;
    r += kCenter + kDoubleSize + kBoldOn + "SANDBOX BISTRO\n" + kBoldOff + kNormalSize;
    r += "12 Loopback Lane, 127.0.0.1\n";
    r += kDoubleHeight + "Order #" + std::to_string(ticket.number) + "\n" + kNormalSize;
    r += kLeft + rule + "\n";
    r += columns("Placed", clockTime(ticket.placed));
    r += columns("Order", ticket.orderId);
    r += columns("Job", ticket.jobId);
    r += columns("Printer", ticket.printerId);
    r += rule + "\n";

    // Two to four items, chosen by the order number so that tickets differ.
    const int count = 2 + ticket.number % 3;
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const MenuItem& item = kMenu[static_cast<std::size_t>(ticket.number * 3 + i * 5) % kMenu.size()];
        const int quantity = 1 + (ticket.number + i) % 2;
        total += quantity * item.cents;
        r += columns(std::to_string(quantity) + " x " + item.name, money(quantity * item.cents));
    }
    r += rule + "\n";
    r += kUnderlineOn + "Note" + kUnderlineOff + ": no onions, please\n";
    r += kRight + kBoldOn + kDoubleHeight + "TOTAL " + money(total) + "\n" + kNormalSize + kBoldOff;
    r += kCenter + "Thank you!\n";
    r += "\n\n" + kFeedAndPartialCut;
    return r;
}

}  // namespace kestrova::sandbox
