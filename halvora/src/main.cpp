// halvora: the desktop program. One window shows the embedded page; the page's commands go to
// the dispatcher.
#include "host/run.hpp"

int main() { return halvora::host::run(); }
