// Beast's compiled implementation, built once for the whole program.
#include <boost/beast/src.hpp>
