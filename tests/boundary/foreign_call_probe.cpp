// A probe that breaks the boundary rule with a C++ function of no namespace of the program
// or of the standard library, as a host library outside namespace kartomix would define it.
long hostWrite(int fd);

namespace kartomix {

long probeCallingAForeignFunction() {
  return ::hostWrite(1);
}

}  // namespace kartomix
