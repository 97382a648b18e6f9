// Integer segment classification and the crossing-count point-in-polygon test used by picking.
#pragma once

// How segment (x1, y1)-(x2, y2) meets segment (x3, y3)-(x4, y4):
// 1: they cross inside both; -1: they touch (an end point lies on the other, or they overlap on
// one line); 0: they do not meet.
int intersectLine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

// Whether (x, y) lies inside the polygon of n vertices stored as x0, y0, x1, y1, ...
// The last argument is not read.
bool insidePolygon(int n, const int* points, int x, int y, int);
