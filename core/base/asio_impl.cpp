// Asio's compiled implementation, built once for the whole program.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
