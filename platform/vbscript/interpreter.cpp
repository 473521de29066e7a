// The tree-walking interpreter and the language object the engine shell drives.
#include <pthread.h>

#include <deque>

#include "platform/com/standard_dispatch.h"
#include "platform/vbscript/internal.h"
#include "platform/vbscript/vbscript.h"

namespace platform::vbscript {

using platform::activescript::ScriptContext;
using platform::activescript::ScriptError;

namespace {

// The nesting limit handed to parse() for expressions and blocks. eval and exec recurse along the
// same tree, so it also bounds how deep one statement or expression can take the native stack.
constexpr uint32_t kParseDepth = 200;
// Bytes kept free at the far end of the thread's stack, so that raising error 28 and unwinding
// still have room to run once checkStack finds the limit passed.
constexpr size_t kStackMargin = 256 * 1024;

// Thrown when the shell says stop (interrupted, budget spent): no On Error catches it.
struct Stop {};

// What a statement tells the block around it. execBlock stops at the first value other than Normal
// and hands it up; a Do or For loop turns its own kind back into Normal, and callProc ends the
// body on whatever reaches it.
enum class Flow : uint8_t { Normal, ExitDo, ExitFor, ExitProc };

// `name` is kept as written, and reset() folds it again to rebuild the index. `persistent` decides
// whether the variable outlives a partial reset; `constant` makes target() refuse a write with
// 501.
struct Global {
  std::u16string name;
  Var value;
  bool persistent = false;
  bool constant = false;
};

// One running procedure, or the immediate code of a text when `proc` is null. `own` is the storage
// for locals, while `slots` is what names resolve through: a slot points into `own`, or for a
// by-reference argument at the caller's variable or array element.
struct Frame {
  Frame* parent = nullptr;
  const Procedure* proc = nullptr;
  const Program* program = nullptr;
  std::vector<Var> own;
  std::vector<Var*> slots;
  // Names assigned in a procedure without being among its locals. References into an unordered_map
  // survive a rehash, so a Var* to one entry stays good while others are added.
  std::unordered_map<std::u16string, Var> implicit;
  bool resumeNext = false;
};

// Holds an array locked while a procedure has one of its elements by reference.
struct ArrayLock {
  SAFEARRAY* array = nullptr;
  ArrayLock() = default;
  explicit ArrayLock(SAFEARRAY* a) : array(a) { SafeArrayLock(a); }
  // The source is emptied so that only one of the two objects unlocks. Without it, growth of the
  // vector in callProc would unlock an array twice.
  ArrayLock(ArrayLock&& o) noexcept : array(o.array) { o.array = nullptr; }
  ~ArrayLock() {
    if (array != nullptr) SafeArrayUnlock(array);
  }
};

// The strings filled in by Invoke belong to the caller, so they are freed here. SysFreeString
// accepts null, and zeroing the structure keeps a second call from freeing them again.
void clearInfo(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
}

// Runs texts against state that lasts between runs: loaded programs, procedures, globals and Err.
// Raw pointers link these parts, so programs_ must hold a tree for as long as procs_ or a frame
// refers to it.
class Interpreter {
 public:
  // Parses, registers the procedures, then runs the immediate code or evaluates the single
  // expression. Script failures come back as a ScriptError, with nullopt for success. A compile
  // error returns before any stored procedure, program or frame has changed.
  std::optional<ScriptError> run(std::u16string_view code, bool persistent, ScriptContext& context,
                                 VARIANT* value = nullptr, bool expression = false) {
    context_ = &context;
    builtins_.script = &context;
    builtins_.memoryBytes = context.budgets().memoryBytes;
    setTextBudget(builtins_.memoryBytes);
    setCensus(&Interpreter::census, this);
    stackLimit_ = stackLimit();
    depth_ = 0;
    std::unique_ptr<Program> program;
    ExprPtr valueExpr;
    try {
      program = parse(code, kParseDepth, expression ? &valueExpr : nullptr);
    } catch (const CompileError& error) {
      ScriptError out = toScriptError(error.error);
      out.line = error.line;
      out.column = static_cast<int32_t>(error.column);
      out.lineText = lineOf(code, error.line);
      return out;
    }
    // All procedures are registered before the first statement runs, so code can call one defined
    // further down. A later text that defines the same folded name replaces the entry.
    for (auto& proc : program->procedures) {
      proc->program = program.get();
      procs_[proc->key] = proc.get();
    }
    const Program* text = program.get();
    // The program is kept after the run because procs_ points into it and later texts may call its
    // procedures. Moving the unique_ptr leaves the Program where it is, so `text` stays valid even
    // when the vector grows.
    programs_.push_back({std::move(program), persistent});
    persistentText_ = persistent;
    Frame frame;
    frame.program = text;
    Frame* saved = frame_;
    // Linking to the frame that was current lets the census count the variables of an outer run as
    // well.
    frame.parent = saved;
    frame_ = &frame;
    explicit_ = text->optionExplicit;
    errorAt_ = nullptr;
    std::optional<ScriptError> result;
    try {
      if (valueExpr) {
        Var result = eval(*valueExpr);
        if (value != nullptr) {
          *value = result.v;
          // The bits of the VARIANT now belong to the caller. Without this reset the destructor of
          // `result` would clear a text or object the caller still holds.
          VariantInit(&result.v);
        }
      } else {
        execBlock(text->code);
      }
    } catch (const VbError& error) {
      result = toScriptError(error);
      // No statement was recorded, as when a lone expression fails outside a procedure, so the
      // text's first line is shown.
      if (errorAt_ == nullptr) result->lineText = lineOf(code, 0);
      if (errorAt_ != nullptr) {
        result->line = errorAt_->line;
        result->column = static_cast<int32_t>(errorAt_->column);
        // The failing statement may be in a procedure from an earlier text, so its line is taken
        // from the program noted with the error and not from `code`.
        if (errorProgram_ != nullptr && errorAt_->line < errorProgram_->lines.size())
          result->lineText = std::u16string(errorProgram_->lines[errorAt_->line]);
      }
    } catch (const Stop&) {
      result = context.stopError();
    }
    frame_ = saved;
    setCensus(nullptr, nullptr);
    return result;
  }

  // With `everything` false, persistent programs and globals stay. Frames point into what is
  // dropped here, so no script may be running. Old programs are released only after procs_ has
  // been rebuilt without them.
  void reset(bool everything) {
    std::vector<Loaded> kept;
    for (Loaded& loaded : programs_) {
      if (!everything && loaded.persistent) kept.push_back(std::move(loaded));
    }
    procs_.clear();
    for (Loaded& loaded : kept) {
      // Programs are replayed in load order, so the last definition wins again. A persistent
      // procedure that a dropped text had replaced becomes callable once more.
      for (auto& proc : loaded.program->procedures) procs_[proc->key] = proc.get();
    }
    std::deque<Global> globals;
    std::unordered_map<std::u16string, int32_t> index;
    for (Global& g : globals_) {
      if (!everything && g.persistent) {
        index[folded(g.name)] = static_cast<int32_t>(globals.size());
        globals.push_back(std::move(g));
      }
    }
    globals_ = std::move(globals);
    globalIndex_ = std::move(index);
    // Surviving globals get new indexes: if only the second of two is kept, it moves from 1 to 0.
    // Name nodes in kept programs still cache the old index, and the new generation makes them
    // look it up again.
    ++generation_;
    programs_ = std::move(kept);
    err_ = VbError{0, u"", u""};
  }

 private:
  struct Loaded {
    std::unique_ptr<Program> program;
    bool persistent;
  };

  static std::u16string lineOf(std::u16string_view code, uint32_t line) {
    size_t start = 0;
    for (uint32_t k = 0; k < line; ++k) {
      const size_t nl = code.find(u'\n', start);
      if (nl == std::u16string_view::npos) return u"";
      start = nl + 1;
    }
    size_t end = code.find(u'\n', start);
    if (end == std::u16string_view::npos) end = code.size();
    if (end > start && code[end - 1] == u'\r') --end;
    return std::u16string(code.substr(start, end - start));
  }

  static ScriptError toScriptError(const VbError& error) {
    ScriptError out;
    // Language numbers from 1 to 0xFFFF are put into the 0x800A0000 range, so 13 becomes
    // 0x800A000D. Anything else, such as the HRESULT of a failed object call, passes through as it
    // is.
    out.scode = error.number > 0 && error.number <= 0xFFFF ? hresultOf(0x800A0000u | static_cast<uint32_t>(error.number))
                                                           : error.number;
    out.source = error.source.empty() ? u"VBScript runtime error" : error.source;
    out.description = error.description.empty() ? errorTextOf(error.number) : error.description;
    if (out.description.empty()) out.description = u"Unknown runtime error";
    return out;
  }

  // The bytes the script's variables hold: the globals and the locals of every running procedure.
  static uint64_t census(void* self) {
    auto* interp = static_cast<Interpreter*>(self);
    uint64_t bytes = 0;
    for (const Global& g : interp->globals_) bytes += heldBytes(g.value.v);
    for (const Frame* f = interp->frame_; f != nullptr; f = f->parent) {
      // Only storage the frame owns is counted. A by-reference argument leaves its `own` entry
      // Empty, so the caller's value is not counted a second time here.
      for (const Var& v : f->own) bytes += heldBytes(v.v);
      for (const auto& [key, v] : f->implicit) bytes += heldBytes(v.v);
    }
    return bytes;
  }

  static const char* stackLimit() {
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &base, &size);
      pthread_attr_destroy(&attr);
    }
    // Null switches checkStack off, leaving the call depth budget as the limit on recursion. This
    // happens when the stack's place is unknown or its size is no more than twice the margin, 512
    // KiB.
    if (base == nullptr || size <= kStackMargin * 2) return nullptr;
    return static_cast<const char*>(base) + kStackMargin;
  }
  // The address of a local stands in for the stack pointer. The stack grows downwards, so an
  // address below the limit means that the reserved margin has been entered.
  void checkStack() {
    const char here = 0;
    if (stackLimit_ != nullptr && &here < stackLimit_) raise(28);
  }
  // Called before each statement and again after each loop pass that goes on, so even a loop with
  // an empty body notices a stop. Stop is not a VbError, which is why the handler in execOne lets
  // it through.
  void tick() {
    if (!context_->tick()) throw Stop{};
  }

  // ---- Names ----

  Var* global(const std::u16string& key) {
    auto it = globalIndex_.find(key);
    return it == globalIndex_.end() ? nullptr : &globals_[it->second].value;
  }
  // The caller must have found the key missing, since a second entry would hide the first. A deque
  // keeps references to its elements valid on push_back, so pointers handed out earlier survive
  // the addition.
  Var* addGlobal(const std::u16string& name, const std::u16string& key) {
    globalIndex_[key] = static_cast<int32_t>(globals_.size());
    globals_.push_back(Global{name, Var(), persistentText_, false});
    return &globals_.back().value;
  }

  // The variable a name stands for, or null.
  Var* variable(const Expr& e) {
    if (frame_->proc != nullptr) {
      // The slot is cached in the tree: -1 means not yet looked up, -2 means looked up and not a
      // local, and zero or more is the index. One node belongs to one procedure, so the answer
      // holds for each later call.
      if (e.slot == -1) {
        auto it = frame_->proc->locals.find(e.key);
        e.slot = it == frame_->proc->locals.end() ? -2 : it->second;
      }
      if (e.slot >= 0) return frame_->slots[e.slot];
      if (!frame_->implicit.empty()) {
        auto it = frame_->implicit.find(e.key);
        if (it != frame_->implicit.end()) return &it->second;
      }
    }
    // The cached index counts only for the generation it was found in. A failed lookup is not
    // cached, because the global may be created later.
    if (e.global >= 0 && e.generation == generation_ && static_cast<size_t>(e.global) < globals_.size())
      return &globals_[e.global].value;
    auto it = globalIndex_.find(e.key);
    if (it == globalIndex_.end()) return nullptr;
    e.global = it->second;
    e.generation = generation_;
    return &globals_[it->second].value;
  }
  // Whether the variable variable(e) just found is a global constant.
  bool isConstant(const Expr& e) {
    // Reads the cache that variable(e) has just filled, so that call must come first. A local slot
    // hides a global constant of the same name.
    if (frame_->proc != nullptr && e.slot >= 0) return false;
    if (e.global >= 0 && e.generation == generation_) return globals_[e.global].constant;
    return false;
  }

  // The variable for an assignment: made when missing (unless Option Explicit).
  Var* target(const Expr& e) {
    if (Var* v = variable(e)) {
      if (isConstant(e)) raise(501);
      // A locked array has an element lent to a running procedure. Replacing the array would free
      // the cell that procedure's slot points at, hence error 10.
      if (v->isArray() && old_locked(*v)) raise(10);
      return v;
    }
    // Procedures, built-ins, Err and the host's items cannot be assigned to. Inside a function its
    // own name is a local slot, so storing the result is settled above and does not get here.
    if (procs_.count(e.key) != 0 || builtinIndex(e.key) >= 0 || e.key == u"err" ||
        context_->hasNamedItem(e.name))
      raise(501);
    if (explicit_) undefined(e);
    // A name first assigned in a procedure becomes local to that call and is gone when it returns;
    // in immediate code it becomes a global.
    if (frame_->proc != nullptr) return &frame_->implicit[e.key];
    return addGlobal(e.name, e.key);
  }
  [[noreturn]] void undefined(const Expr& e) {
    throw VbError{500, u"Variable is undefined: '" + e.name + u"'", u"VBScript runtime error"};
  }

  // ---- Expressions ----

  Var eval(const Expr& e) {
    switch (e.kind) {
      case Expr::Literal: return e.literal;
      case Expr::Nothing: return Var::ofObject(nullptr);
      case Expr::Paren: return eval(*e.a);
      case Expr::Unary: return unary(e.op, eval(*e.a));
      case Expr::Binary: {
        // Variables and literals are used in place, which saves copying long texts and arrays.
        // Each side needs its own temporary because both references must be alive when binary()
        // runs.
        Var ta, tb;
        const Var& a = operand(*e.a, ta);
        const Var& b = operand(*e.b, tb);
        return binary(e.op, a, b);
      }
      case Expr::Name: return nameValue(e);
      case Expr::Member:
      case Expr::Call: return call(e);
    }
    raise(51);
  }

  // An operand's value: a variable or a literal in place, anything else evaluated into `temporary`.
  const Var& operand(const Expr& e, Var& temporary) {
    if (e.kind == Expr::Literal) return e.literal;
    if (e.kind == Expr::Name) {
      if (const Var* v = variable(e)) return *v;
    }
    temporary = eval(e);
    return temporary;
  }

  // The order of lookup decides what hides what: a variable, then a procedure called without
  // arguments, Err, a built-in, and last a host item. Reading an unknown name gives Empty without
  // creating it, or raises 500 under Option Explicit.
  Var nameValue(const Expr& e) {
    if (Var* v = variable(e)) return *v;
    if (auto it = procs_.find(e.key); it != procs_.end()) {
      std::vector<ExprPtr> none;
      return callProc(*it->second, none);
    }
    if (e.key == u"err") return Var::ofI4(err_.number);
    const int index = builtinIndex(e.key);
    if (index >= 0) {
      std::vector<Var> none;
      return callBuiltin(index, builtins_, none);
    }
    if (IDispatch* item = context_->namedItem(e.name)) return Var::ofObject(item);
    if (explicit_) undefined(e);
    return Var();
  }

  // Arguments for Invoke, last first; variables go by reference.
  struct DispArgs {
    std::vector<Var> values;
    std::vector<VARIANT> args;
  };
  void dispArgs(const std::vector<ExprPtr>& exprs, DispArgs& out) {
    // Sized once before filling, as `args` borrows the contents of `values`. Both must live until
    // Invoke returns.
    out.values.resize(exprs.size());
    out.args.resize(exprs.size());
    for (size_t k = 0; k < exprs.size(); ++k) {
      // IDispatch takes arguments in reverse: for f(a, b, c), a goes to index 2 and c to index 0.
      VARIANT& arg = out.args[exprs.size() - 1 - k];
      VariantInit(&arg);
      const Expr* x = exprs[k].get();
      if (x == nullptr) {
        // The COM convention for an omitted optional argument, which lets the callee tell it from
        // one passed as Empty.
        arg.vt = VT_ERROR;
        arg.scode = DISP_E_PARAMNOTFOUND;
        continue;
      }
      if (x->kind == Expr::Name) {
        if (Var* v = variable(*x)) {
          arg.vt = VT_BYREF | VT_VARIANT;
          arg.pvarVal = &v->v;
          continue;
        }
      }
      out.values[k] = eval(*x);
      arg = out.values[k].v;  // borrowed
    }
  }

  // Shared by calls, property reads and property writes. With `name` the DISPID is looked up and
  // any failure becomes 438; without it `id` is used as given. A non-null `putValue` makes the
  // call a property write.
  Var invoke(IDispatch* object, const std::u16string* name, DISPID id, WORD flags, const std::vector<ExprPtr>& exprs,
             const Var* putValue = nullptr) {
    if (object == nullptr) raise(91);
    if (name != nullptr) {
      const char16_t* names[] = {name->c_str()};
      const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
      if (FAILED(hr)) throw VbError{438, u"Object doesn't support this property or method: '" + *name + u"'",
                                    u"VBScript runtime error"};
    }
    DispArgs args;
    dispArgs(exprs, args);
    DISPID putId = DISPID_PROPERTYPUT;
    Var put;
    if (putValue != nullptr) {
      put = *putValue;
      // The new value counts as the last argument, so in the reversed list it comes first:
      // o.Item(1) = v sends v at index 0 and 1 at index 1. The array pointer is taken only
      // afterwards, since the insertion may move the storage.
      args.args.insert(args.args.begin(), put.v);
    }
    DISPPARAMS params;
    params.rgvarg = args.args.empty() ? nullptr : args.args.data();
    params.cArgs = static_cast<UINT>(args.args.size());
    if (putValue != nullptr) {
      // A property write must mark its value as the named argument DISPID_PROPERTYPUT.
      params.rgdispidNamedArgs = &putId;
      params.cNamedArgs = 1;
    }
    Var result;
    EXCEPINFO info;
    UINT argErr = 0;
    const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, putValue != nullptr ? nullptr : &result.v, &info,
                                      &argErr);
    if (FAILED(hr)) {
      // raiseHresult leaves by throwing, so the strings in `info` are freed on the way out, after
      // it has had the chance to read them.
      try {
        raiseHresult(hr, &info);
      } catch (...) {
        clearInfo(info);
        throw;
      }
    }
    clearInfo(info);
    return result;
  }

  // Nothing raises 91 and any kind other than VT_DISPATCH raises 424. The pointer is borrowed, so
  // callers keep the Var it came from alive during the call.
  static IDispatch* objectOf(const Var& v) {
    if (v.type() == VT_DISPATCH) {
      if (v.v.pdispVal == nullptr) raise(91);
      return v.v.pdispVal;
    }
    raise(424);
  }

  // An element of an array by the argument list.
  VARIANT* arrayElement(const Var& array, const std::vector<ExprPtr>& exprs) {
    SAFEARRAY* a = (array.v.vt & VT_BYREF) != 0 ? *array.v.pparray : array.v.parray;
    std::vector<int32_t> indexes;
    for (const ExprPtr& x : exprs) {
      if (x == nullptr) raise(9);
      indexes.push_back(toLong(eval(*x)));
    }
    return element(a, indexes);
  }

  // A script variable called err hides the built-in object, so the name counts as Err only when no
  // such variable is found.
  bool isErrName(const Expr& e) { return e.kind == Expr::Name && e.key == u"err" && variable(e) == nullptr; }

  Var errMember(const Expr& member, const std::vector<ExprPtr>& exprs) {
    const std::u16string& k = member.key;
    std::vector<Var> args;
    for (const ExprPtr& x : exprs) args.push_back(x ? eval(*x) : Var());
    if (k == u"number") return Var::ofI4(err_.number);
    if (k == u"description") return Var::ofText(err_.description);
    if (k == u"source") return Var::ofText(err_.source);
    if (k == u"clear") {
      err_ = VbError{0, u"", u""};
      return Var();
    }
    if (k == u"raise") {
      if (args.empty()) raise(450);
      // The arguments are number, source and description, and missing texts are filled in:
      // Err.Raise 13 gets the language's text for 13 and the default source. Err itself is not
      // touched here; execOne stores the thrown error.
      VbError error{toLong(args[0]), u"", u""};
      if (args.size() > 1 && !args[1].isEmpty()) error.source = toText(args[1]);
      if (args.size() > 2 && !args[2].isEmpty()) error.description = toText(args[2]);
      if (error.description.empty()) error.description = errorTextOf(error.number);
      if (error.description.empty()) error.description = u"Unknown runtime error";
      if (error.source.empty()) error.source = u"VBScript runtime error";
      throw error;
    }
    raise(438);
  }

  Var call(const Expr& e) {
    const Expr& head = e.kind == Expr::Call ? *e.a : e;
    static const std::vector<ExprPtr> kNone;
    const std::vector<ExprPtr>& args = e.kind == Expr::Call ? e.args : kNone;
    if (head.kind == Expr::Member) {
      if (isErrName(*head.a)) return errMember(head, args);
      Var object = eval(*head.a);
      return invoke(objectOf(object), &head.name, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
    }
    if (head.kind == Expr::Name) {
      // Tested before variables because the same name is also the local that holds the result.
      // Within function f, f(n - 1) is a call while plain f reads the result so far.
      if (!args.empty() && frame_->proc != nullptr && frame_->proc->function && head.key == frame_->proc->key) {
        // A function's own name with arguments inside it: a recursive call.
        return callProc(*frame_->proc, args);
      }
      if (Var* v = variable(head)) {
        if (v->isArray()) return Var(*arrayElement(*v, args));
        if (v->isObject() && !args.empty()) {
          // A counted reference of its own keeps the object alive if the call, or the evaluation
          // of its arguments, assigns something else to the variable.
          Var object = *v;
          return invoke(objectOf(object), nullptr, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
        }
        if (args.empty()) return *v;
        raise(13);
      }
      if (auto it = procs_.find(head.key); it != procs_.end()) return callProc(*it->second, args);
      if (head.key == u"err") {
        if (!args.empty()) raise(13);
        return Var::ofI4(err_.number);
      }
      const int index = builtinIndex(head.key);
      if (index >= 0) {
        std::vector<Var> values;
        values.reserve(args.size());
        for (const ExprPtr& x : args) {
          if (x == nullptr) raise(449);
          values.push_back(eval(*x));
        }
        return callBuiltin(index, builtins_, values);
      }
      if (IDispatch* item = context_->namedItem(head.name)) {
        if (args.empty()) return Var::ofObject(item);
        return invoke(item, nullptr, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
      }
      if (explicit_ && args.empty()) undefined(head);
      if (args.empty()) return Var();
      throw VbError{13, u"Type mismatch: '" + head.name + u"'", u"VBScript runtime error"};
    }
    // A value followed by arguments: an array's element or an object's default member.
    Var value = eval(head);
    if (value.isArray()) return Var(*arrayElement(value, args));
    if (value.isObject()) {
      if (args.empty()) return value;
      return invoke(objectOf(value), nullptr, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
    }
    if (args.empty()) return value;
    raise(13);
  }

  Var callProc(const Procedure& proc, const std::vector<ExprPtr>& args) {
    if (args.size() != proc.params.size()) {
      throw VbError{450, u"Wrong number of arguments or invalid property assignment: '" + proc.name + u"'",
                    u"VBScript runtime error"};
    }
    // With a budget of 100, the call that would make the depth 101 raises 28. The count is taken
    // back by hand because the guard that does so on other exits does not exist yet.
    if (++depth_ > context_->budgets().callDepth) {
      --depth_;
      raise(28);
    }
    struct Depth {
      uint32_t& d;
      ~Depth() { --d; }
    } depthGuard{depth_};
    checkStack();
    Frame frame;
    frame.proc = &proc;
    frame.program = proc.program;
    // Given its full size at once and not resized later, since the slots point at its elements.
    frame.own.resize(proc.localCount);
    frame.slots.resize(proc.localCount);
    std::vector<ArrayLock> locks;
    for (int32_t k = 0; k < proc.localCount; ++k) frame.slots[k] = &frame.own[k];
    for (size_t k = 0; k < args.size(); ++k) {
      // Slot 0 of a function is its result, so its first argument goes to slot 1; in a Sub the
      // first argument goes to slot 0.
      const int32_t slot = static_cast<int32_t>(k) + (proc.function ? 1 : 0);
      const Expr* x = args[k].get();
      if (x == nullptr) raise(449);
      if (!proc.params[k].byVal) {
        // A plain variable is shared with the callee, which can then change it. Writing f((x))
        // gives a Paren node instead, so it is evaluated below and the callee gets a copy.
        if (x->kind == Expr::Name) {
          if (Var* v = variable(*x)) {
            frame.slots[slot] = v;
            continue;
          }
        }
        if (x->kind == Expr::Call && x->a->kind == Expr::Name) {
          Var* v = variable(*x->a);
          if (v != nullptr && v->isArray() && (v->v.vt & VT_BYREF) == 0) {
            VARIANT* cell = arrayElement(*v, x->args);
            // Held until the call returns. Meanwhile assigning to the array, erasing it or
            // resizing it fails, so the slot cannot be left pointing at a freed cell.
            locks.emplace_back(v->v.parray);
            frame.slots[slot] = reinterpret_cast<Var*>(cell);  // a Var is exactly its VARIANT
            continue;
          }
        }
      }
      frame.own[slot] = eval(*x);
    }
    // Arguments are looked up through frame_, so the switch waits until all have been evaluated in
    // the caller's frame.
    Frame* saved = frame_;
    frame.parent = saved;
    frame_ = &frame;
    // Puts the caller's frame back on a normal return and on an exception. Being declared after
    // `frame`, it is destroyed first, so frame_ does not point at a dead frame.
    struct Restore {
      Frame*& f;
      Frame* s;
      ~Restore() { f = s; }
    } restore{frame_, saved};
    execBlock(proc.body);
    if (!proc.function) return Var();
    // Parameters begin at slot 1, so slot 0 still refers to this element. It is Empty if the
    // function assigned no result.
    return std::move(frame.own[0]);
  }

  // ---- Assignment ----

  void assign(const Expr& t, Var value, bool set) {
    if (set && !value.isObject()) raise(424);
    if (t.kind == Expr::Name) {
      Var* v = target(t);
      // A plain assignment stores the value of an object's default member, whereas Set stores the
      // reference itself.
      if (!set && value.isObject()) value = valueOf(value);
      *v = std::move(value);
      return;
    }
    if (t.kind == Expr::Member) {
      if (isErrName(*t.a)) {
        if (t.key == u"number") err_.number = toLong(value);
        else if (t.key == u"description") err_.description = toText(value);
        else if (t.key == u"source") err_.source = toText(value);
        else raise(438);
        return;
      }
      Var object = eval(*t.a);
      static const std::vector<ExprPtr> kNone;
      invoke(objectOf(object), &t.name, 0, set ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, kNone, &value);
      return;
    }
    if (t.kind == Expr::Call) {
      const Expr& head = *t.a;
      if (head.kind == Expr::Name) {
        Var* v = variable(head);
        if (v != nullptr && v->isArray()) {
          VARIANT* cell = arrayElement(*v, t.args);
          // The new value is complete before the old one is cleared, so an error in the default
          // member or in the nesting check leaves the element as it was.
          Var stored = !set && value.isObject() ? valueOf(value) : std::move(value);
          // Called for the error it may raise; the size is not used. Depth starts at 1 because the
          // value is about to sit inside another array.
          if (stored.isArray()) heldBytes(stored.v, 1);  // bounds the nesting
          VariantClear(cell);
          *cell = stored.v;
          // The cell has taken over the contents, so `stored` must forget them or its destructor
          // would release them.
          VariantInit(&stored.v);
          return;
        }
        IDispatch* object = nullptr;
        Var held;
        if (v != nullptr && v->isObject()) {
          held = *v;
          object = objectOf(held);
        } else if (v == nullptr) {
          object = context_->namedItem(head.name);
        }
        if (object == nullptr) raise(13);
        invoke(object, nullptr, DISPID_VALUE, set ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, t.args, &value);
        return;
      }
      if (head.kind == Expr::Member) {
        Var object = eval(*head.a);
        invoke(objectOf(object), &head.name, 0, set ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, t.args, &value);
        return;
      }
    }
    raise(501);
  }

  // ---- Statements ----

  Flow execBlock(const Block& block) {
    for (const auto& s : block) {
      const Flow flow = execOne(*s);
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  Flow execOne(const Stmt& s) {
    tick();
    try {
      return exec(s);
    } catch (VbError& error) {
      if (error.description.empty()) error.description = errorTextOf(error.number);
      if (error.source.empty()) error.source = u"VBScript runtime error";
      err_ = error;
      // The flag belongs to the current frame. If a procedure without its own handler fails, the
      // error travels up to the calling statement, and a caller with the flag set goes on after
      // that call.
      if (frame_->resumeNext) {
        errorAt_ = nullptr;
        return Flow::Normal;
      }
      // The innermost statement sees the error first and records its place. Enclosing statements
      // find the field set and leave it, so the report names the line that failed and not the
      // block or call around it.
      if (errorAt_ == nullptr) {
        errorAt_ = &s;
        errorProgram_ = frame_->program;
      }
      throw;
    }
  }

  SAFEARRAY* arrayOf(Var& v) { return (v.v.vt & VT_BYREF) != 0 ? *v.v.pparray : v.v.parray; }

  Flow exec(const Stmt& s) {
    switch (s.kind) {
      case Stmt::Assign: assign(*s.target, eval(*s.value), false); return Flow::Normal;
      case Stmt::SetAssign: assign(*s.target, eval(*s.value), true); return Flow::Normal;
      case Stmt::CallStmt: {
        const Expr& t = *s.target;
        if (t.kind == Expr::Name) {
          // Procedures come before variables here, so a function's bare name used as a statement
          // inside that function calls it instead of reading its result.
          if (auto it = procs_.find(t.key); it != procs_.end()) {
            static const std::vector<ExprPtr> kNone;
            callProc(*it->second, kNone);
            return Flow::Normal;
          }
        }
        if (t.kind == Expr::Call && t.a->kind == Expr::Name && variable(*t.a) == nullptr) {
          if (auto it = procs_.find(t.a->key); it != procs_.end()) {
            callProc(*it->second, t.args);
            return Flow::Normal;
          }
        }
        if (t.kind == Expr::Member || (t.kind == Expr::Call && t.a->kind == Expr::Member)) {
          const Expr& head = t.kind == Expr::Call ? *t.a : t;
          static const std::vector<ExprPtr> kNone;
          const std::vector<ExprPtr>& args = t.kind == Expr::Call ? t.args : kNone;
          if (isErrName(*head.a)) {
            errMember(head, args);
            return Flow::Normal;
          }
          Var object = eval(*head.a);
          // Only DISPATCH_METHOD is asked for, as a statement has no use for a property's value;
          // whatever the method returns is dropped.
          invoke(objectOf(object), &head.name, 0, DISPATCH_METHOD, args);
          return Flow::Normal;
        }
        // Evaluating an unknown name would quietly give Empty, so as a statement it is reported as
        // a type mismatch.
        if (t.kind == Expr::Name && variable(t) == nullptr && builtinIndex(t.key) < 0 &&
            !context_->hasNamedItem(t.name)) {
          throw VbError{13, u"Type mismatch: '" + t.name + u"'", u"VBScript runtime error"};
        }
        eval(t);
        return Flow::Normal;
      }
      case Stmt::Dim:
        for (const DimItem& item : s.dims) {
          Var* v = declare(item);
          // Only an array item is given a value. A plain Dim leaves an existing variable's value
          // alone.
          if (item.array) *v = arrayFor(item.bounds, true);
        }
        return Flow::Normal;
      case Stmt::ReDim:
        for (const DimItem& item : s.dims) {
          // A DimItem has no Name node, so a temporary one is built. Its caches start unset, which
          // forces a full lookup each time.
          Expr name;
          name.kind = Expr::Name;
          name.name = item.name;
          name.key = item.key;
          Var* v = variable(name);
          if (v == nullptr) v = target(name);
          if (v->isArray() && (arrayOf(*v)->fFeatures & FADF_FIXEDSIZE) != 0) raise(10);
          // Built even for Preserve, where it is only a model: it checks the bounds, counts the
          // memory and supplies the shape to compare with.
          Var fresh = arrayFor(item.bounds, false);
          if (s.preserve && v->isArray()) {
            SAFEARRAY* old = arrayOf(*v);
            SAFEARRAY* now = fresh.v.parray;
            if (SafeArrayGetDim(old) != SafeArrayGetDim(now)) raise(9);
            const uint32_t dims = SafeArrayGetDim(old);
            // Dimensions count from 1 and the loop stops short of the last, the only one Preserve
            // may change. From a(2, 3), a(2, 5) is accepted and a(3, 3) raises 9.
            for (uint32_t d = 1; d < dims; ++d) {
              int32_t u1 = 0, u2 = 0;
              SafeArrayGetUBound(old, d, &u1);
              SafeArrayGetUBound(now, d, &u2);
              if (u1 != u2) raise(9);
            }
            // SAFEARRAY stores its bounds in reverse, so entry 0 describes the last dimension.
            // Resizing in place keeps the elements, and `fresh` is thrown away.
            SAFEARRAYBOUND last = now->rgsabound[0];
            const HRESULT hr = SafeArrayRedim(old, &last);
            if (FAILED(hr)) raiseHresult(hr);
            continue;
          }
          if (v->isArray() && old_locked(*v)) raise(10);
          *v = std::move(fresh);
        }
        return Flow::Normal;
      case Stmt::Erase: {
        Expr name;
        name.kind = Expr::Name;
        name.name = s.dims[0].name;
        name.key = s.dims[0].key;
        Var* v = variable(name);
        if (v == nullptr || !v->isArray()) raise(13);
        SAFEARRAY* a = arrayOf(*v);
        if ((a->fFeatures & FADF_FIXEDSIZE) != 0) {
          // A fixed array keeps its size; its elements go back to Empty.
          const uint32_t dims = SafeArrayGetDim(a);
          uint64_t count = 1;
          for (uint32_t d = 0; d < dims; ++d) count *= a->rgsabound[d].cElements;
          VARIANT* data = static_cast<VARIANT*>(a->pvData);
          for (uint64_t k = 0; k < count; ++k) VariantClear(&data[k]);
        } else {
          // A dynamic array is dropped whole and its variable becomes Empty, which is refused
          // while an element is lent out by reference.
          if (a->cLocks != 0) raise(10);
          *v = Var();
        }
        return Flow::Normal;
      }
      case Stmt::Const:
        for (const DimItem& item : s.dims) {
          Var value = eval(*item.bounds[0]);
          Var* v = declare(item);
          *v = value;
          // The mark is set after the value is stored. declare() gives direct access, so this
          // write does not pass the check in target() that turns away later ones.
          if (frame_->proc == nullptr) globals_[globalIndex_[item.key]].constant = true;
        }
        return Flow::Normal;
      case Stmt::If: {
        if (condition(*s.from)) return execBlock(s.body);
        for (const auto& [test, body] : s.elseIfs) {
          if (condition(*test)) return execBlock(body);
        }
        return execBlock(s.elseBody);
      }
      case Stmt::For: return execFor(s);
      case Stmt::ForEach: return execForEach(s);
      case Stmt::Do:
        for (;;) {
          // `until` is the answer that ends the loop: Do While stops when the condition is false,
          // Do Until when it is true. The same comparison serves the test at the bottom.
          if (s.from && condition(*s.from) == s.until) return Flow::Normal;
          const Flow flow = execBlock(s.body);
          if (flow == Flow::ExitDo) return Flow::Normal;
          if (flow != Flow::Normal) return flow;
          if (s.to && condition(*s.to) == s.until) return Flow::Normal;
          tick();
        }
      case Stmt::While:
        while (condition(*s.from)) {
          const Flow flow = execBlock(s.body);
          // While has no Exit of its own, so an Exit Do inside it leaves the Do loop around it.
          if (flow != Flow::Normal) return flow;
          tick();
        }
        return Flow::Normal;
      case Stmt::Select: {
        // The selector is evaluated once, and clauses are tried in order until one matches. A
        // clause without tests matches at once, which is how Case Else works.
        Var value = eval(*s.from);
        for (const CaseClause& clause : s.cases) {
          bool hit = clause.tests.empty();
          for (const CaseClause::Test& test : clause.tests) {
            if (test.kind == CaseClause::Test::Value) hit = compare(value, eval(*test.a)) == 0;
            else if (test.kind == CaseClause::Test::Range) {
              const int low = compare(value, eval(*test.a));
              const int high = compare(value, eval(*test.b));
              // compare() gives 2 when Null is involved, so Null falls in no range. For 5 in 1 To
              // 10, `low` is 1 and `high` is -1, which is a hit.
              hit = low != 2 && high != 2 && low >= 0 && high <= 0;
            } else {
              Var r = binary(test.op, value, eval(*test.a));
              hit = !r.isNull() && toBool(r);
            }
            if (hit) break;
          }
          if (hit) return execBlock(clause.body);
        }
        return Flow::Normal;
      }
      case Stmt::Exit:
        switch (s.exit) {
          case Stmt::ExitDo: return Flow::ExitDo;
          case Stmt::ExitFor: return Flow::ExitFor;
          default: return Flow::ExitProc;
        }
      case Stmt::OnErrorResume:
        // Held by the frame, so it ends with the procedure and does not apply inside procedures
        // called from here. Both On Error forms also clear Err.
        frame_->resumeNext = true;
        err_ = VbError{0, u"", u""};
        return Flow::Normal;
      case Stmt::OnErrorGoto0:
        frame_->resumeNext = false;
        err_ = VbError{0, u"", u""};
        return Flow::Normal;
      case Stmt::OptionExplicit:
      case Stmt::Nop: return Flow::Normal;
    }
    return Flow::Normal;
  }

  static bool old_locked(Var& v) {
    SAFEARRAY* a = (v.v.vt & VT_BYREF) != 0 ? *v.v.pparray : v.v.parray;
    return a != nullptr && a->cLocks != 0;
  }

  // Returns the existing variable when there is one, so running a declaration again does not make
  // a second. It skips the checks of target(), including Option Explicit, because this is the
  // declaration itself.
  Var* declare(const DimItem& item) {
    if (frame_->proc != nullptr) {
      auto it = frame_->proc->locals.find(item.key);
      if (it != frame_->proc->locals.end()) return frame_->slots[it->second];
      return &frame_->implicit[item.key];
    }
    if (Var* v = global(item.key)) return v;
    return addGlobal(item.name, item.key);
  }

  Var arrayFor(const std::vector<ExprPtr>& bounds, bool fixed) {
    std::vector<int32_t> upper;
    for (const ExprPtr& b : bounds) {
      const int32_t u = toLong(eval(*b));
      // An upper bound of -1 is allowed and means no elements; 3 means four, numbered 0 to 3. An
      // empty list of bounds becomes a single -1, giving a dynamic array with nothing in it yet.
      if (u < -1) raise(9);
      upper.push_back(u);
    }
    if (upper.empty()) upper.push_back(-1);
    Var array = makeArray(upper, context_->budgets().memoryBytes);
    if (fixed && !bounds.empty()) array.v.parray->fFeatures |= FADF_FIXEDSIZE;
    return array;
  }

  bool condition(const Expr& e) {
    Var v = eval(e);
    if (v.type() == VT_BOOL) return v.v.boolVal != 0;
    if (v.isNull()) return false;
    return toBool(v);
  }

  // The counter starts at the first value and steps after every pass, so that after the loop it
  // holds the first value past the end (or the first value, when the loop never ran).
  Flow execFor(const Stmt& s) {
    Var* counter = target(*s.target);
    // The limits and the step are evaluated once, before the first pass, so changing their
    // variables in the body does not affect the loop.
    Var from = valueOf(eval(*s.from)), to = valueOf(eval(*s.to));
    Var step = s.step ? valueOf(eval(*s.step)) : Var::ofI2(1);
    auto integral = [](const Var& v) { return v.type() == VT_I2 || v.type() == VT_I4 || v.type() == VT_UI1; };
    // Whole-number loops count in 64 bits, so adding the step cannot wrap before counted() has
    // checked the range.
    if (integral(from) && integral(to) && integral(step)) {
      const int64_t b = toLong(to), d = toLong(step);
      const bool wide = from.type() == VT_I4 || to.type() == VT_I4 || step.type() == VT_I4;
      auto counted = [wide](int64_t i) {
        if (i < INT32_MIN || i > INT32_MAX) raise(6);
        // The counter stays a 16-bit Integer while it fits and no part of the loop is a Long. For
        // 32766 To 32767, the step to 32768 makes it a Long; a step past the Long range raises 6.
        return wide || i < -32768 || i > 32767 ? Var::ofI4(static_cast<int32_t>(i)) : Var::ofI2(static_cast<int16_t>(i));
      };
      *counter = counted(toLong(from));
      for (;;) {
        const int64_t i = toLong(*counter);
        // The counter is read back from the variable, so the body can change how long the loop
        // runs. A step of 0 counts as upward and does not move it.
        if (d >= 0 ? i > b : i < b) return Flow::Normal;
        const Flow flow = execBlock(s.body);
        if (flow == Flow::ExitFor) return Flow::Normal;
        if (flow != Flow::Normal) return flow;
        tick();
        counter = target(*s.target);
        *counter = counted(static_cast<int64_t>(toLong(*counter)) + d);
      }
    }
    // Any other kinds of number count in doubles: 0 To 1 Step 0.25 makes five passes and leaves
    // 1.25 in the counter.
    const double b = toDouble(to), d = toDouble(step);
    *counter = Var::ofR8(toDouble(from));
    for (;;) {
      const double i = toDouble(*counter);
      if (d >= 0 ? i > b : i < b) return Flow::Normal;
      const Flow flow = execBlock(s.body);
      if (flow == Flow::ExitFor) return Flow::Normal;
      if (flow != Flow::Normal) return flow;
      tick();
      counter = target(*s.target);
      *counter = binary(Op::Add, Var::ofR8(toDouble(*counter)), Var::ofR8(d));
    }
  }

  // One pass of For Each with `item`; the loop's result when it ends here.
  std::optional<Flow> forEachStep(const Stmt& s, Var& item) {
    // Looked up for each item, so the checks of target() apply on each pass. An empty return value
    // tells the caller to go on with the next item.
    Var* v = target(*s.target);
    *v = std::move(item);
    const Flow flow = execBlock(s.body);
    if (flow == Flow::ExitFor) return Flow::Normal;
    if (flow != Flow::Normal) return flow;
    tick();
    return std::nullopt;
  }

  Flow execForEach(const Stmt& s) {
    Var collection = eval(*s.value);
    std::vector<Var> items;
    if (collection.isArray()) {
      SAFEARRAY* a = arrayOf(collection);
      const uint32_t dims = SafeArrayGetDim(a);
      uint64_t count = 1;
      for (uint32_t d = 0; d < dims; ++d) count *= a->rgsabound[d].cElements;
      const VARIANT* data = static_cast<const VARIANT*>(a->pvData);
      // All elements are copied before the first pass, so what the body does to the array does not
      // alter the items visited.
      for (uint64_t k = 0; k < count; ++k) items.emplace_back(data[k]);
      for (Var& item : items) {
        if (const std::optional<Flow> done = forEachStep(s, item)) return *done;
      }
      return Flow::Normal;
    }
    if (!collection.isObject()) raise(451);
    static const std::vector<ExprPtr> kNone;
    Var enumVar;
    try {
      // Objects are walked through the enumerator that COM collections supply under
      // DISPID_NEWENUM. An object that lacks this member is reported as 451, not a collection, in
      // place of 438.
      enumVar = invoke(objectOf(collection), nullptr, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, kNone);
    } catch (const VbError& error) {
      if (error.number == 438) raise(451);
      throw;
    }
    ComPtr<IEnumVARIANT> enumerator;
    if (enumVar.isObject() && enumVar.v.punkVal != nullptr)
      enumVar.v.punkVal->QueryInterface(IID_IEnumVARIANT, enumerator.putVoid());
    if (!enumerator) raise(451);
    for (;;) {
      Var item;
      ULONG fetched = 0;
      // S_FALSE marks the end of the items; a failure code ends the loop in the same way, without
      // an error.
      if (enumerator->Next(1, &item.v, &fetched) != S_OK || fetched != 1) break;
      if (const std::optional<Flow> done = forEachStep(s, item)) return *done;
    }
    return Flow::Normal;
  }

  ScriptContext* context_ = nullptr;
  BuiltinContext builtins_;
  // Owns the syntax trees that procs_, the frames and the error position point into.
  std::vector<Loaded> programs_;
  std::unordered_map<std::u16string, Procedure*> procs_;
  // A deque, because by-reference slots and loop counters hold pointers to globals while new ones
  // are being added.
  std::deque<Global> globals_;
  std::unordered_map<std::u16string, int32_t> globalIndex_;
  // Starts at 1 while a fresh Name node holds 0, so an unfilled cache cannot pass for a current
  // one.
  uint32_t generation_ = 1;
  Frame* frame_ = nullptr;
  bool explicit_ = false;
  bool persistentText_ = false;
  // Number 0 means no error. run() does not clear it, so Err carries over from one text to the
  // next until On Error, Err.Clear or reset().
  VbError err_{0, u"", u""};
  const Stmt* errorAt_ = nullptr;
  const Program* errorProgram_ = nullptr;
  uint32_t depth_ = 0;
  const char* stackLimit_ = nullptr;
};

// Adapts the interpreter to the interface the engine drives. One interpreter lives as long as this
// object, which is how later texts see the variables and procedures of earlier ones.
class Language final : public platform::activescript::ScriptLanguage {
 public:
  std::optional<ScriptError> run(std::u16string_view code, bool persistent, bool expression, VARIANT* result,
                                 ScriptContext& context) override {
    // Gives the caller an Empty value to clear even if the run fails before it produces one.
    if (result != nullptr) VariantInit(result);
    return interpreter_.run(code, persistent, context, result, expression);
  }
  void reset(bool everything) override { interpreter_.reset(everything); }

 private:
  Interpreter interpreter_;
};

}  // namespace

Var makeArray(const std::vector<int32_t>& upperBounds, uint64_t memoryBytes) {
  std::vector<SAFEARRAYBOUND> bounds;
  uint64_t count = 1;
  for (int32_t u : upperBounds) {
    SAFEARRAYBOUND b;
    b.lLbound = 0;
    // Widened before adding 1, so that the largest bound, 2147483647, does not overflow; a bound
    // of -1 gives 0 elements.
    b.cElements = static_cast<uint32_t>(static_cast<int64_t>(u) + 1);
    count *= b.cElements;
    if (count * sizeof(VARIANT) > memoryBytes) raise(7);
    bounds.push_back(b);
  }
  // Counted before the array is created, so going over the script's memory budget raises 7 before
  // the memory is taken.
  noteAllocation(count * sizeof(VARIANT));
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, static_cast<uint32_t>(bounds.size()), bounds.data());
  if (a == nullptr) raise(7);
  Var v;
  v.v.vt = VT_ARRAY | VT_VARIANT;
  v.v.parray = a;
  return v;
}

VARIANT* element(SAFEARRAY* array, const std::vector<int32_t>& indexes) {
  if (array == nullptr || indexes.size() != SafeArrayGetDim(array)) raise(9);
  VARTYPE vt = 0;
  SafeArrayGetVartype(array, &vt);
  // Callers treat the cell as a VARIANT, so an array of another element type, as an object might
  // return, is refused with 458. A wrong number of indexes or one out of range raises 9.
  if (vt != VT_VARIANT) raise(458);
  void* cell = nullptr;
  if (FAILED(SafeArrayPtrOfIndex(array, indexes.data(), &cell))) raise(9);
  return static_cast<VARIANT*>(cell);
}

std::unique_ptr<platform::activescript::ScriptLanguage> makeLanguage() { return std::make_unique<Language>(); }

// Returns a raw pointer whose reference passes to the caller; createEngine adopts it into a
// ComPtr.
platform::activescript::ScriptEngine* makeEngine(platform::activescript::Budgets budgets) {
  return new platform::activescript::ScriptEngine(makeLanguage(), budgets);
}

}  // namespace platform::vbscript
