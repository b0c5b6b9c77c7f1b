#include <string>
#include <vector>

#include "vetra/app/app.h"

int main(int argc, char** argv) { app::Main(std::vector<std::string>(argv + 1, argv + argc)); }
