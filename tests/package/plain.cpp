// A consumer that calls no function of the runtimes itself: it builds,
// clones and compares a specification and throws and catches a fault, all
// through libquonImpl. The linker (--as-needed) records only libquonImpl in
// it, so it starts only if that library finds its runtimes on its own.
#include <kel/fault/InvalidState.h>
#include <kel/vm/ConfigSpec.h>

#include <cstdio>

int main() {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    std::printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
  };

  Strob::Ref<Kel::Vm::ConfigSpec> spec(new Kel::Vm::ConfigSpec());
  spec->memoryMB = 8192L;
  Strob::Ref<Pyrm::Any> copy(spec->_Clone());
  check(spec->_IsEqual(copy.Get(), false), "a clone equals its original");
  spec->numCPUs = 4;
  check(!spec->_IsEqual(copy.Get(), false), "a changed field makes them differ");

  Strob::Ref<Kel::Fault::InvalidState> fault(new Kel::Fault::InvalidState());
  bool caught = false;
  try {
    fault->Throw();
  } catch (const Kel::Fault::KelFault::Exception& e) {
    caught = e.GetFault() == fault.Get();
  }
  check(caught, "a fault is caught by its family");
  return failures == 0 ? 0 : 1;
}
