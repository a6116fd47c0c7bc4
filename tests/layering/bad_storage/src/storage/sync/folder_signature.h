// Target of the upward include in xml/reader.h.
