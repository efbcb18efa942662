/*
 * libzel_xmlreader: a peer of the management XML layer over a file
 * descriptor (a socket or a pipe).
 *
 * The reader parses what arrives on its input descriptor with a real XML
 * parser and hands it to the layer item by item through its get method
 * (<zel/xmlrpc.h>, xml_set_get_method).  A session's root element stays
 * open for the life of the session, so items are delivered as soon as
 * they have arrived, never at the end of the document.  The reader is
 * also the peer that the send method below writes to.
 *
 * Items (XML_ITEM_* of <zel/xmlrpc.h>):
 *  - the XML declaration: XML_ITEM_PI named "xml", its attribute text
 *    rebuilt from the declaration (version, encoding, standalone);
 *  - other processing instructions: XML_ITEM_PI named by their target,
 *    with their data as attribute text; <?break?> is a break item
 *    (XML_ITEM_BREAK, "break");
 *  - element starts (XML_ITEM_START) and empty elements (XML_ITEM_EMPTY,
 *    with no end item) named by their qualified name, with the attribute
 *    text name="value" ... (values escaped; null when there is none);
 *  - element ends (XML_ITEM_END);
 *  - text (XML_ITEM_TEXT, character data and CDATA joined up to the next
 *    markup), escaped for XML as the layer expects;
 *  - comments (XML_ITEM_COMMENT) with their text;
 *  - the document type declaration (XML_ITEM_OTHER) named by its root.
 * Get modes: XML_GET_SKIP_BLANK skips text of white space only; without
 * XML_GET_VERBATIM the white space around a text is removed.
 *
 * Conventions:
 *  - The descriptors stay the caller's: the reader never closes them.
 *  - Texts answered by the get method belong to the reader and stay valid
 *    until ZEL_XML_READER_KEEP further items have been read from it, or
 *    the reader is closed.
 *  - Reads block until an item is complete or the input ends.  Input ends
 *    at end of file, on a read error, on malformed XML or when memory runs
 *    out (the items read before the fault are still delivered);
 *    zel_xml_reader_error tells which.  A get that runs out of memory
 *    itself answers null with errno ENOMEM.
 *  - Data from the peer is only ever data: never a format, never a path.
 *    External entities are never loaded.
 *  - A reader serves one thread at a time.
 */
#ifndef ZEL_XMLREADER_H
#define ZEL_XMLREADER_H

#include <zel/export.h>

ZEL_BEGIN_DECLS

#define ZEL_XML_READER_KEEP 8

typedef struct zel_xml_reader zel_xml_reader_t;

/* A reader of IN_FD whose send method writes to OUT_FD (may be IN_FD;
 * -1: nothing can be sent).  Null with errno set when it cannot be made. */
ZEL_EXPORT zel_xml_reader_t *zel_xml_reader_open(int in_fd, int out_fd);
/* Releases READER (may be null); the descriptors stay open. */
ZEL_EXPORT void zel_xml_reader_close(zel_xml_reader_t *reader);

/* Get method (xml_get_method_t): PEER is a zel_xml_reader_t. */
ZEL_EXPORT char *zel_xml_reader_get(void *peer, int *type, char **attrs,
                                    int mode);
/* End-of-file method (xml_eof_method_t): 1 once the input has ended and
 * every item read has been delivered. */
ZEL_EXPORT int zel_xml_reader_eof(void *peer);
/* Send method (xml_send_method_t): writes the formatted text whole to the
 * output descriptor (retrying short writes; no SIGPIPE).  Answers the
 * number of bytes written, or -1 with errno set. */
ZEL_EXPORT int zel_xml_reader_send(void *peer, const char *fmt, ...)
    ZEL_PRINTF(2, 3);

/* Why the input ended: null while it has not, "end of file" after a
 * complete document or an orderly end of the session, else the parser's
 * or the system's message. */
ZEL_EXPORT const char *zel_xml_reader_error(const zel_xml_reader_t *reader);

ZEL_END_DECLS

#endif /* ZEL_XMLREADER_H */
