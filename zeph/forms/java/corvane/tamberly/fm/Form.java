package corvane.tamberly.fm;

/** A form of the forms library (stand-in). */
public class Form implements FieldContainer {
  public static final int ADD = 1;
  public static final int UPDATE = 2;
  public static final int DEL = 3;
  public static final int RESET = 4;

  protected Form(String name) {}

  protected Form(SubformContainer sfFld, int sfNum, int row) {}

  protected void registerBefore(int fldId, String method) {}

  protected void registerAfter(int fldId, String method) {}

  protected void registerHelp(int fldId, String method) {}

  protected void registerOpenSubform(int fldId, String method) {}

  protected void registerOffset(int fldId, int offset) {}

  public int onRead(int readMode) {
    return 0;
  }

  public void onAction(int actionId) {}

  public void show() {}

  public int row() {
    return 0;
  }
}
