// BaseAction: what buttons and panels run when a widget is chosen. The
// result is read as 1 accept, -1 cancel, 0 go on.
//
// GlobalAction: an action that runs a plain function without arguments and
// answers its result.
#pragma once

class BaseAction {
public:
  virtual ~BaseAction() = default;
  virtual long execute() = 0;

  // Class-identity hooks (for a debugger): they do nothing.
  void idCheck() const {}
  static void idStart() {}
  static void idStop() {}
};

class GlobalAction : public BaseAction {
public:
  // `f` must not be null.
  explicit GlobalAction(long (*f)()) : f_(f) {}
  long execute() override { return f_(); }

private:
  long (*f_)();
};
