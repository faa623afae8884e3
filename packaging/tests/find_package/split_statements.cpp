// Prints the statements of each line of standard input, one per line, and
// how many there were: the library's GETSTATEMENTS driven through the
// replacement host, as a program using the installed package writes it.
#include <tarnel/vbhost.hpp>

#include <iostream>
#include <string>

int main() {
  tarnel::vbhost::Host host;
  tarnel::vbhost::ThreadBinding bound(host);
  std::cout << "library " << tarnel_version() << ", headers " << TARNEL_VERSION_STRING << "\n";
  std::string text;
  while (std::getline(std::cin, text)) {
    HostString line = host.NewString(text);
    const int16_t capacity = NSTATEMENTS(line);
    HostArray statements = host.NewArray(1, capacity > 0 ? capacity : 1);
    const int16_t stored = GETSTATEMENTS(line, statements);
    std::cout << stored << ":";
    for (int16_t i = 1; i <= stored; ++i) std::cout << " [" << host.Text(host.Element(statements, i)) << "]";
    std::cout << "\n";
    host.FreeArray(statements);
    host.FreeString(line);
  }
  return host.error() ? 1 : 0;
}
