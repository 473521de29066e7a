function Twice(x) { return x + x; }
var n = Twice(Vantor.Name.length);
if (n != 12) throw new Error("n is " + n);
