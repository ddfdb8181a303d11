package corvane.tamberly.fm;

/** A field object of the forms library (stand-in). */
public class StringField extends Field {
  public StringField(FieldContainer container, int fldId) {
    super(container, fldId);
  }
}
