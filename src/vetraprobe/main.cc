// vetraprobe: prints the Fernleaf runtime version found in the distribution zip that the
// user data names.
#include <exception>
#include <iostream>

#include "base/error.h"
#include "vetraprobe/probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The caller reads standard output as the answer, so even an unexpected failure is
  // reported there, with exit code 1.
  try {
    return vetraprobe::Run(argc > 0 ? argv[0] : "vetraprobe", args, std::cout, std::cerr);
  } catch (const base::Panic& p) {
    std::cout << p.value << std::endl;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
  return 1;
}
