// Systems without a WinMain enter here and hand over to it.
#include "T-VEN-KLD-7Q-VurudA200.h"

int main() { return WinMain(nullptr, nullptr, nullptr, 1); }
