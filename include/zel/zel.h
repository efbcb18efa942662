/*
 * libzel umbrella header: every public header of the library.
 */
#ifndef ZEL_ZEL_H
#define ZEL_ZEL_H

#include <zel/base32.h>
#include <zel/logging.h>
#include <zel/os.h>
#include <zel/os_xml.h>
#include <zel/xmlrpc.h>

#endif /* ZEL_ZEL_H */
