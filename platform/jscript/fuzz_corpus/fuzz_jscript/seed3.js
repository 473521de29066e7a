var o = {a: [1, 2, 3], b: 'text', c: null};
Out.Print(JSON.stringify(o));
Out.Print(o.a.join('-') + o.b.toUpperCase());
var d = new Date(0); Out.Print(d.getTime());
