// The other way the binding could be written: the same int field bound with
// pybind11, once as a member (def_readwrite) and once through a getter and
// a setter (def_property), the form a binding over descriptors would need.
#include <pybind11/pybind11.h>

namespace {

struct Point {
  int value = 0;
};

}  // namespace

PYBIND11_MODULE(_bench_pybind, m) {
  pybind11::class_<Point>(m, "Point")
      .def(pybind11::init<>())
      .def_readwrite("value", &Point::value)
      .def_property(
          "prop", [](const Point& p) { return p.value; }, [](Point& p, int v) { p.value = v; });
}
