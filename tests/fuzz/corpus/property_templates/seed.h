/* Both Point and Mode are complete before Line, which nests them by value. */
PROP_STRUCT struct Point { float x; float y; };
PROP_STRUCT enum Mode { A, B = 5, C };
PROP_STRUCT struct Line { Point a; Point b; Mode m; string s; vector_3 v; };
