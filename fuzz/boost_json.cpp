// Boost.JSON's sources, compiled once into the fuzz tree so that its parser
// and serializer carry the coverage instrumentation.
#include <boost/json/src.hpp>
